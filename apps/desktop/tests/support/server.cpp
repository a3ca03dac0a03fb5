/*
 * Runs the real server binary as a child process and talks to it over loopback HTTP. Both ways of
 * running it share spawn: run_server_to_exit waits for the end and collects output and exit code,
 * while a Server learns its port from the first line the child prints and then serves requests
 * until stop. The verb helpers all go through request. Output files lie beside the data folder and
 * carry its name, so the parent folder must exist and two runs of the same kind on one folder must
 * not overlap.
 */
#include "support/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/json/parse.hpp"

namespace fs = std::filesystem;

namespace kvtest {

TempDir::TempDir() {
  std::random_device rd;
  const char* base = std::getenv("TMPDIR");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = root / ("kvtest-" + std::to_string(rd()) + std::to_string(getpid()));
    std::error_code ec;
    // True only when the folder was newly made, so an existing one is never adopted and later
    // deleted; a taken name leads to another attempt.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code form reports failure without throwing a filesystem error out of the destructor.
  fs::remove_all(path_, ec);
}

std::string Response::content_type() const {
  return header("Content-Type").value_or("");
}

std::optional<std::string> Response::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

kv::json::Value parse_json(const std::string& text) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(text, fault);
  if (!doc) {
    ADD_FAILURE() << "not JSON: " << text << " (" << kv::json::describe(text, fault) << ")";
    // The caller gets a default-made value and goes on, with the test already marked as failed.
    return {};
  }
  return kv::json::to_value(doc->root());
}

kv::json::Value Response::json() const {
  return parse_json(body);
}

namespace {

// Puts the command line together, then forks; the child redirects its output, adjusts environment
// and user, and becomes the server. Exit codes 126 and 127 come from the child itself when it
// cannot change user or cannot run the binary.
pid_t spawn(const fs::path& data_dir, const std::vector<std::string>& extra, int out_fd, int err_fd,
            const RunOptions& options = {}) {
  std::vector<std::string> args = {KV_SERVER_BIN};
  if (options.pass_data_dir) args.insert(args.end(), {"--data-dir", data_dir.string()});
  bool has_port = false;
  for (const auto& a : extra) has_port = has_port || a == "--port";
  // Port 0 lets the system choose a free port, so servers can run side by side. A caller that
  // passes "--port" loses the default "--bind" too and must give the address itself if it matters.
  if (!has_port && !options.stored_address) {
    args.insert(args.end(), {"--bind", "127.0.0.1", "--port", "0"});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    // The group goes first, because after giving up root the process may no longer change it.
    if (options.uid && (setgid(*options.uid) != 0 || setuid(*options.uid) != 0)) _exit(126);
    // A test or benchmark that dies (an abort, a failed assertion in a sanitizer build) takes
    // its server with it. Set after the user change, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
    // child inherited from the test process.
    _exit(127);
  }
  return pid;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

StartResult run_server_to_exit(const fs::path& data_dir, const std::vector<std::string>& extra,
                               int timeout_seconds, const RunOptions& options) {
  // Files rather than pipes: nothing reads the output while the server runs, and a full pipe would
  // block it.
  fs::path out_file = data_dir.parent_path() / (data_dir.filename().string() + ".out");
  fs::path err_file = data_dir.parent_path() / (data_dir.filename().string() + ".err");
  int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = spawn(data_dir, extra, out_fd, err_fd, options);
  close(out_fd);
  close(err_fd);
  StartResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // On timeout the server is killed and reaped, exit_code keeps its initial value, and the
    // output so far is still returned.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.out = slurp(out_file);
  result.err = slurp(err_file);
  std::error_code ec;
  fs::remove(out_file, ec);
  fs::remove(err_file, ec);
  return result;
}

Server::Server(const fs::path& data_dir, const std::vector<std::string>& extra,
               const RunOptions& options)
    : data_dir_(data_dir) {
  err_file_ = data_dir.parent_path() / (data_dir.filename().string() + ".server.err");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  int err_fd = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = spawn(data_dir, extra, pipe_fds[1], err_fd, options);
  // The parent's copy of the write end has to go, or the read below would never see the end of the
  // pipe when the server dies early.
  close(pipe_fds[1]);
  close(err_fd);

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waits for one full line. Timeout, error and early exit all just leave the loop, and the
  // missing marker below then reports them.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  const std::string marker = "Kelvarind API listening on http://";
  auto at = line.find(marker);
  if (at == std::string::npos) {
    // A constructor that throws gets no destructor call, so the child is ended here; by then its
    // error output is complete and can be quoted.
    stop();
    throw std::runtime_error("server did not start: " + line + " / " + stderr_text());
  }
  auto colon = line.rfind(':');
  port_ = std::atoi(line.c_str() + colon + 1);
}

Server::~Server() {
  stop();
  std::error_code ec;
  fs::remove(err_file_, ec);
}

// Asks with SIGTERM, polls 250 times at 20 ms, about 5 seconds, then uses SIGKILL. Setting pid_ to
// -1 makes a further call do nothing, so a test may stop the server before the destructor does.
void Server::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The file stays until the destructor runs, so the text can still be read after stop.
std::string Server::stderr_text() const {
  return slurp(err_file_);
}

double Server::resident_mib() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives this figure in kB: 204800 becomes 200 MiB. With no such process the file
    // does not open and the answer is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Opens a new client for each call, so requests share no connection. A transport error fails the
// test and returns a default Response, while an HTTP error status comes back as a normal answer.
Response Server::request(const std::string& method, const std::string& path,
                         const std::string& body, const Headers& headers) const {
  httplib::Client cli("127.0.0.1", port_);
  // The path goes out as written, so callers must percent-encode what needs it.
  cli.set_url_encode(false);
  cli.set_read_timeout(120, 0);
  cli.set_write_timeout(120, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  req.body = body;
  // A Content-Length given by the caller is kept, even if it differs from the body's size.
  if (!body.empty() && !req.has_header("Content-Length")) {
    req.headers.emplace("Content-Length", std::to_string(body.size()));
  }
  auto res = cli.send(req);
  Response out;
  if (!res) {
    ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
    return out;
  }
  out.status = res->status;
  out.body = res->body;
  for (const auto& [k, v] : res->headers) out.headers.emplace(k, v);
  return out;
}

namespace {
// An empty token adds no header, which makes the request anonymous.
Server::Headers with_token(Server::Headers h, const std::string& token) {
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  return h;
}
}  // namespace

Response Server::get(const std::string& path, const std::string& token) const {
  return request("GET", path, "", with_token({}, token));
}

Response Server::del(const std::string& path, const std::string& token) const {
  return request("DELETE", path, "", with_token({}, token));
}

Response Server::post(const std::string& path, const std::string& body,
                      const std::string& token) const {
  return request("POST", path, body, with_token({{"Content-Type", "application/json"}}, token));
}

Response Server::put(const std::string& path, const std::string& body,
                     const std::string& token) const {
  return request("PUT", path, body, with_token({{"Content-Type", "application/json"}}, token));
}

}  // namespace kvtest
