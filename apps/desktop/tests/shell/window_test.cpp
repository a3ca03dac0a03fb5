// The real kelvarind program: start-up order and exit codes, and under Xvfb the window with the
// embedded page calling the command bridge (the page's self-check reports through the title).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "core/startup/sequence.hpp"
#include "shell/process.hpp"
#include "shell_env.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"
#include "support/trade.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kv::json::Value;
using kvtest::DataHome;
using kvtest::ScopedEnv;

// A listening socket on a free loopback port; closed at the end. The port lies below the
// kernel's ephemeral range: a port handed back by close() is bound again later by the program
// under test, and the many client connections of tests running beside this one would
// otherwise take it in between.
class Listener {
 public:
  Listener() {
    constexpr int kFirst = 20000, kCount = 12000;
    const int offset = static_cast<int>(std::random_device{}() % kCount);
    for (int i = 0; i < kCount && port_ == 0; ++i) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(kFirst + (offset + i) % kCount));
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 1) == 0) {
        port_ = ntohs(addr.sin_port);
      } else {
        close();
      }
    }
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A fresh shop database in the data folder whose settings row names `port`.
void make_database(int port) {
  auto pool = kv::startup::init_db();
  ASSERT_TRUE(pool.ok()) << pool.error().message;
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->execute("UPDATE app_settings SET port = ? WHERE id = 1", port).ok());
}

kv::shell::ProcessOutput run_desktop(bool with_display) {
  std::vector<std::string> argv{"timeout", "300"};  // a bound for a hang only
  if (with_display) argv.insert(argv.end(), {"xvfb-run", "-a"});
  argv.push_back(KV_DESKTOP_BIN);
  auto run = kv::shell::run_process(argv);
  EXPECT_TRUE(run.ok());
  return run ? *run : kv::shell::ProcessOutput{};
}

// The self-check's report: the last line of standard output.
Value self_check_report(const kv::shell::ProcessOutput& run) {
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  std::string line = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  return kvtest::parse_json(line);
}

std::string text_of(const Value& report, const char* key, const char* part) {
  const Value* entry = report.find(key);
  const Value* v = entry ? entry->find(part) : nullptr;
  if (v && v->is_string()) return v->as_string();
  std::string missing = "<";
  return missing.append(key).append(".").append(part).append(" missing>");
}

void expect_bridge_answers(const Value& report) {
  EXPECT_EQ(report.find("desktop")->as_bool(), true);
  // A client-side route falls back to the page, which keeps its splash until a screen takes over.
  EXPECT_EQ(report.find("path")->as_string(), "/__selfcheck");
  EXPECT_EQ(report.find("splash")->as_bool(), true);
  EXPECT_EQ(text_of(report, "unknown", "error"), "command no_such_command not found");
  EXPECT_EQ(report.find("unknown")->find("bare")->as_bool(), true);
  EXPECT_EQ(text_of(report, "wrong_case", "error"), "command Get_Api_Base_Url not found");
  std::string missing = text_of(report, "missing_arg", "error");
  EXPECT_NE(missing.find("`deployMode`"), std::string::npos) << missing;
  EXPECT_NE(missing.find("`save_client_config`"), std::string::npos) << missing;
  EXPECT_EQ(report.find("navigation_blocked")->as_bool(), true);
  // A frame of another origin reaches the message handler but is refused.
  const Value* foreign = report.find("foreign_frame");
  ASSERT_NE(foreign, nullptr);
  EXPECT_NE(foreign->as_string().find("command not allowed"), std::string::npos)
      << foreign->as_string();
}

std::string refusal(const fs::path& dir) {
  return "Kelvarind lain sedang berjalan dengan folder data " + dir.string() +
         ". Program ini tidak dibuka agar data toko tetap aman; pakai program yang sudah "
         "berjalan, atau tutup program itu dulu.\n";
}

// Whether no process holds the folder now (taken and let go at once).
bool folder_free(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A program started in a process group of its own, its standard output in `out` and its
// standard error in `err` (the same file when they are one), with `env` added to the
// environment.
pid_t spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
            const std::vector<std::string>& env = {}) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err == out) {
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings(env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  // What `env` names replaces the inherited value.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view inherited(*e);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& given) {
      return inherited.substr(0, inherited.find('=') + 1) == given.substr(0, given.find('=') + 1);
    });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The desktop program left running, in a process group of its own, until stop(): under
// xvfb-run, or on the display the test has set.
class RunningDesktop {
 public:
  explicit RunningDesktop(const fs::path& log, bool own_display = true) : log_(log) {
    std::vector<std::string> args{KV_DESKTOP_BIN};
    if (own_display) args.insert(args.begin(), {"xvfb-run", "-a"});
    pid_ = spawn(args, log, log);
    direct_ = !own_display;
  }
  ~RunningDesktop() { stop(); }
  pid_t pid() const { return pid_; }

  // Waits until its API server answers on `port`; false if it ended first or never did.
  bool serving(int port) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
         pid_ > 0 && std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      kvtest::RawConnection conn(port);
      if (conn.connected() && conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) {
        auto res = conn.read_response(std::chrono::seconds(30));
        if (res && res->status == 200) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Ends the program itself, so that xvfb-run then ends its display and cleans up. Its exit
  // status, or -1 when it did not exit by itself.
  int stop() {
    if (pid_ <= 0) return -1;
    const pid_t desktop = direct_ ? pid_ : member_running(KV_DESKTOP_BIN);
    ::kill(desktop > 0 ? desktop : -pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string log() const { return kvtest::read_file(log_); }

 private:
  // The process of this group that runs `program`, or 0.
  pid_t member_running(const fs::path& program) const {
    std::error_code ec;
    const fs::path wanted = fs::canonical(program, ec);
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (::getpgid(pid) != pid_) continue;
      std::error_code gone;
      if (fs::read_symlink(entry.path() / "exe", gone) == wanted) return pid;
    }
    return 0;
  }

  fs::path log_;
  pid_t pid_ = -1;
  bool direct_ = false;
};

TEST(DesktopWindow, ClientModeOpensNoDatabaseAndAnswersTheBridge) {
  DataHome home;
  ScopedEnv check("KELVARIND_SELF_CHECK", std::string("1"));
  ScopedEnv port("KELVARIND_API_PORT", std::nullopt);
  kvtest::write_file(home.config_file(),
                     R"({"deploy_mode":"client","server_url":"http://192.168.7.20:4789"})");
  auto run = run_desktop(true);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Value report = self_check_report(run);
  expect_bridge_answers(report);
  EXPECT_EQ(text_of(report, "base_url", "ok"), "http://192.168.7.20:4789");
  const Value* config = report.find("config")->find("ok");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->find("deploy_mode")->as_string(), "client");
  EXPECT_FALSE(fs::exists(home.data_dir() / "kelvarind.db"));
}

TEST(DesktopWindow, ServerModeServesThePageAndRestartsInPlace) {
  DataHome home;
  Listener free_port;
  free_port.close();
  make_database(free_port.port());
  // The page asks for a restart once; the new process must bind the same port again and find
  // the page's local storage.
  ScopedEnv check("KELVARIND_SELF_CHECK", std::string("restart"));
  ScopedEnv port("KELVARIND_API_PORT", std::nullopt);
  auto run = run_desktop(true);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Value report = self_check_report(run);
  expect_bridge_answers(report);
  EXPECT_EQ(report.find("restarted")->as_bool(), true);
  std::string base = "http://127.0.0.1:" + std::to_string(free_port.port());
  EXPECT_EQ(text_of(report, "base_url", "ok"), base);
  // The page's origin reaches the API across origins.
  ASSERT_NE(report.find("health"), nullptr);
  EXPECT_EQ(report.find("health")->as_int(), 200);
  // The window closed (the self-check's end) leaves the log folded into the file.
  std::error_code ec;
  EXPECT_EQ(fs::file_size(home.data_dir() / "kelvarind.db-wal", ec), 0u);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(DesktopWindow, AReportPrintStartsOnItsOwnPaper) {
  DataHome home;
  ScopedEnv check("KELVARIND_SELF_CHECK", std::string("print"));
  ScopedEnv port("KELVARIND_API_PORT", std::nullopt);
  kvtest::write_file(home.config_file(),
                     R"({"deploy_mode":"client","server_url":"http://127.0.0.1:9"})");
  auto run = run_desktop(true);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(self_check_report(run).find("printed")->as_array().size(), 2u) << run.out;
  // The sales report on F4 (GTK's Folio, 210 x 330 mm), the stock movements on A4 landscape.
  std::vector<std::string> setups;
  for (std::size_t at = run.out.find("print-setup: "); at != std::string::npos;
       at = run.out.find("print-setup: ", at + 1)) {
    setups.push_back(run.out.substr(at + 13, run.out.find('\n', at) - at - 13));
  }
  EXPECT_EQ(setups, (std::vector<std::string>{"om_folio portrait", "iso_a4 landscape"})) << run.out;
}

TEST(DesktopWindow, StartupFailuresExitWith101BeforeAnyWindow) {
  DataHome home;
  Listener busy;
  make_database(busy.port());
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    auto run = run_desktop(false);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err.rfind("Failed to start server: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nPort server di Pengaturan sudah dipakai program lain."),
              std::string::npos)
        << run.err;
  }
  // Without a display the window cannot be built: the same status, its own message.
  kvtest::write_file(home.config_file(), R"({"deploy_mode":"client"})");
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  auto run = run_desktop(false);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("Running the application failed"), std::string::npos) << run.err;
}

// One program per data folder, whichever of the two holds it: a second window ends before it
// shows, and so does a headless server beside a running window; the first goes on serving. A
// client PC's window takes no hold, so it runs beside this PC's own server.
TEST(DesktopWindow, ASecondProgramOnAHeldFolderEndsBeforeItsWindow) {
  DataHome home;
  ScopedEnv port("KELVARIND_API_PORT", std::nullopt);
  {
    kvtest::Server headless(home.data_dir());
    ScopedEnv no_display("DISPLAY", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    auto second = run_desktop(false);
    EXPECT_EQ(second.exit_code, 101);
    EXPECT_EQ(second.err, refusal(home.data_dir()));
    kvtest::write_file(home.config_file(), R"({"deploy_mode":"client"})");
    auto client = run_desktop(false);
    EXPECT_EQ(client.exit_code, 101);
    EXPECT_NE(client.err.find("Running the application failed"), std::string::npos) << client.err;
    EXPECT_EQ(headless.get("/health").status, 200);
    fs::remove(home.config_file());
  }
  Listener free_port;
  free_port.close();
  make_database(free_port.port());
  RunningDesktop window(home.root() / "desktop.log");
  ASSERT_TRUE(window.serving(free_port.port())) << window.log();
  auto headless = kvtest::run_server_to_exit(home.data_dir());
  EXPECT_EQ(headless.exit_code, 1);
  EXPECT_EQ(headless.err, refusal(home.data_dir()));
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    auto second = run_desktop(false);
    EXPECT_EQ(second.exit_code, 101);
    EXPECT_EQ(second.err, refusal(home.data_dir()));
  }
  EXPECT_TRUE(window.serving(free_port.port()));
  // Closed, the window leaves the folder to the next program.
  window.stop();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !folder_free(home.data_dir()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kvtest::Server after(home.data_dir());
  EXPECT_EQ(after.get("/health").status, 200);
}

// A virtual display of its own (Xvfb picks a free number), made current for the test: the
// programs under test, xmessage and xdotool all use it.
class Display {
 public:
  Display() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 3);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::string bin = "Xvfb", fd = "-displayfd", three = "3", tcp = "-nolisten", no = "tcp",
                screen = "-screen", zero = "0", size = "1280x1024x24";
    char* argv[] = {bin.data(),    fd.data(),   three.data(), tcp.data(), no.data(),
                    screen.data(), zero.data(), size.data(),  nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) env_.emplace("DISPLAY", ":" + number);
  }
  ~Display() {
    env_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return env_.has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<ScopedEnv> env_;
};

// A tool of the display (xdotool, xwininfo); its standard output.
std::string x_tool(const std::vector<std::string>& argv) {
  auto run = kv::shell::run_process(argv);
  return run ? run->out : "";
}

// The top-level windows of the display, top-most first, as "0x..." ids.
std::vector<std::string> stacking() {
  std::vector<std::string> ids;
  std::istringstream lines(x_tool({"xwininfo", "-root", "-children"}));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("0x");
    if (at != std::string::npos && line.find_first_not_of(' ') == at) {
      ids.push_back(line.substr(at, line.find(' ', at) - at));
    }
  }
  return ids;
}

std::string hex_id(const std::string& decimal) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", std::stoul(decimal));
  return text;
}

// The shown windows that xdotool's `search` finds by `criteria`, top-most first, waited for until
// there are `count`.
std::vector<std::string> shown_windows(const std::vector<std::string>& criteria,
                                       std::size_t count = 1) {
  std::vector<std::string> search{"xdotool", "search", "--all", "--onlyvisible"};
  search.insert(search.end(), criteria.begin(), criteria.end());
  std::vector<std::string> found;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < until;) {
    std::set<std::string> ours;
    std::istringstream lines(x_tool(search));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) ours.insert(hex_id(line));
    }
    found.clear();
    for (const auto& id : stacking()) {
      if (ours.contains(id)) found.push_back(id);
    }
    if (found.size() >= count) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return found;
}

// The shown windows of process `pid` (by the _NET_WM_PID that GTK sets).
std::vector<std::string> shown_windows(pid_t pid, std::size_t count = 1) {
  return shown_windows({"--pid", std::to_string(pid), "--name", "."}, count);
}

std::string window_name(const std::string& id) {
  std::string name = x_tool({"xdotool", "getwindowname", id});
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A key typed into the window, as a user would: focus first.
void press(const std::string& id, const std::string& key) {
  x_tool({"xdotool", "windowfocus", "--sync", id, "key", key});
}

// Where `id` lies in the stack, 0 the top-most.
std::size_t depth(const std::string& id) {
  const auto all = stacking();
  return static_cast<std::size_t>(std::find(all.begin(), all.end(), id) - all.begin());
}

// The `n`-th line (from 1) of `file` that starts with `prefix`, without it, waited for.
std::optional<std::string> nth_line(const fs::path& file, const std::string& prefix, int n = 1,
                                    std::chrono::seconds bound = std::chrono::seconds(120)) {
  for (auto until = std::chrono::steady_clock::now() + bound;;) {
    std::istringstream lines(kvtest::read_file(file));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix) && ++seen == n) return line.substr(prefix.size());
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int wait_exit(pid_t pid) {
  int status = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < until;) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -2;
}

// A second window on a running shop says why in a dialog of the program and ends (101) once
// it is closed; the running window comes to the front and goes on untouched. Closed, the running
// window leaves its log empty.
TEST(DesktopWindow, ASecondWindowSaysWhyInADialogAndBringsTheRunningOneForward) {
  DataHome home;
  Display display;
  ASSERT_TRUE(display.ready());
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv port("KELVARIND_API_PORT", std::nullopt);
  Listener free_port;
  free_port.close();
  make_database(free_port.port());
  RunningDesktop first(home.root() / "first.log", false);
  ASSERT_TRUE(first.serving(free_port.port())) << first.log();
  const std::vector<std::string> running = shown_windows(first.pid());
  ASSERT_EQ(running.size(), 1u);
  const std::string window = running.front();
  EXPECT_EQ(window_name(window), "Kelvarind");
  // Another program's window covers it.
  const pid_t cover = spawn({"xmessage", "-geometry", "400x200+0+0", "menutup"},
                            home.root() / "cover.log", home.root() / "cover.log");
  const std::vector<std::string> covering = shown_windows({"--name", "^xmessage$"});
  ASSERT_FALSE(covering.empty());
  ASSERT_LT(depth(covering.front()), depth(window));

  const fs::path out = home.root() / "second.out", err = home.root() / "second.err";
  const pid_t second = spawn({KV_DESKTOP_BIN}, out, err, {"KELVARIND_SELF_CHECK=1"});
  const auto told = nth_line(out, "start-dialog: ");
  ASSERT_TRUE(told) << kvtest::read_file(err);
  const Value dialog = kvtest::parse_json(*told);
  EXPECT_EQ(kvtest::str(dialog, "title"), "Kelvarind");
  EXPECT_EQ(kvtest::str(dialog, "text"), "Kelvarind sudah berjalan");
  std::string why = refusal(home.data_dir());
  why.pop_back();
  EXPECT_EQ(kvtest::str(dialog, "secondary"), why);
  // On the screen: the dialog, the running window brought before the cover, which stays below.
  const std::vector<std::string> shown = shown_windows(second);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(window_name(shown.front()), "Kelvarind");
  EXPECT_LT(depth(shown.front()), depth(window));
  EXPECT_LT(depth(window), depth(covering.front()));
  // Closed, the dialog ends the second program; the first goes on, its window as it was.
  press(shown.front(), "Return");
  EXPECT_EQ(wait_exit(second), 101);
  EXPECT_EQ(kvtest::read_file(err), refusal(home.data_dir()));
  EXPECT_TRUE(first.serving(free_port.port()));
  EXPECT_EQ(shown_windows(first.pid()), running);
  ::kill(cover, SIGTERM);
  wait_exit(cover);

  EXPECT_EQ(first.stop(), 0) << first.log();
  std::error_code ec;
  EXPECT_EQ(fs::file_size(home.data_dir() / "kelvarind.db-wal", ec), 0u);
}

// Every other start that fails says so in a dialog too, with what to do: a folder on a file
// system that takes no locks, a database file that is none.
TEST(DesktopWindow, AFailedStartSaysWhatToDoInADialog) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string said;    // the start of the dialog's text
    std::string advice;  // a part of what to do
  };
  DataHome home;
  Display display;
  ASSERT_TRUE(display.ready());
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string dir = home.data_dir().string();
  for (const Case& c :
       {Case{"no locks",
             {"LD_PRELOAD=" KV_FAULT_SHIM, "KV_FAULT_FILE=/nonexistent",
              "KV_FAULT_DISK=/nonexistent", "KV_FAULT_CALL=flock", "KV_FAULT_NTH=1",
              "KV_FAULT_ERRNO=37",
              std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"},
             "Folder data " + dir +
                 " ada di sistem berkas yang tidak bisa mengunci file (sistem berkas tidak "
                 "mendukung penguncian file)",
             "Pakai folder data di disk lokal PC ini"},
        Case{"not a database",
             {},
             "Failed to init database: error returned from database: (code: 26) file is not a "
             "database",
             "dengan nama restore_pending.zip"}}) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "not a database") {
      kvtest::write_file(home.data_dir() / "kelvarind.db", std::string(8192, 'x'));
    }
    const fs::path out = home.root() / "out", err = home.root() / "err";
    std::vector<std::string> env = c.env;
    env.push_back("KELVARIND_SELF_CHECK=1");
    const pid_t run = spawn({KV_DESKTOP_BIN}, out, err, env);
    const auto told = nth_line(out, "start-dialog: ");
    ASSERT_TRUE(told) << kvtest::read_file(err);
    const Value dialog = kvtest::parse_json(*told);
    EXPECT_EQ(kvtest::str(dialog, "title"), "Kelvarind");
    EXPECT_EQ(kvtest::str(dialog, "text"), "Kelvarind tidak bisa dibuka");
    const std::string text = kvtest::str(dialog, "secondary");
    EXPECT_TRUE(text.starts_with(c.said)) << text;
    EXPECT_NE(text.find(c.advice), std::string::npos) << text;
    const std::vector<std::string> shown = shown_windows(run);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(window_name(shown.front()), "Kelvarind");
    press(shown.front(), "Return");
    EXPECT_EQ(wait_exit(run), 101);
    // Standard error says the same.
    const std::string said = kvtest::read_file(err);
    EXPECT_TRUE(said.starts_with(c.said)) << said;
    EXPECT_NE(said.find(c.advice), std::string::npos) << said;
  }
}

// The page's confirm, prompt and alert come in dialogs titled with the program's name, and the
// page gets what the user answered in them.
TEST(DesktopWindow, ThePagesOwnDialogsCarryTheProgramsName) {
  DataHome home;
  Display display;
  ASSERT_TRUE(display.ready());
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  kvtest::write_file(home.config_file(),
                     R"({"deploy_mode":"client","server_url":"http://127.0.0.1:9"})");
  const fs::path out = home.root() / "out", err = home.root() / "err";
  const pid_t run = spawn({KV_DESKTOP_BIN}, out, err, {"KELVARIND_SELF_CHECK=dialogs"});
  struct Step {
    const char* text;
    const char* key;
  };
  int n = 0;
  for (const Step& step : {Step{"Hapus produk ini?", "Escape"}, Step{"Hapus produk ini?", "Return"},
                           Step{"Nama rak?", "Return"}, Step{"Selesai", "Return"}}) {
    SCOPED_TRACE(step.text);
    const auto told = nth_line(out, "script-dialog: ", ++n);
    ASSERT_TRUE(told) << kvtest::read_file(err);
    const Value dialog = kvtest::parse_json(*told);
    EXPECT_EQ(kvtest::str(dialog, "title"), "Kelvarind");
    EXPECT_EQ(kvtest::str(dialog, "text"), step.text);
    // The dialog above the window, both named after the program, none after WebKit's page.
    const std::vector<std::string> shown = shown_windows(run, 2);
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& id : shown) EXPECT_EQ(window_name(id), "Kelvarind");
    press(shown.front(), step.key);
  }
  EXPECT_EQ(wait_exit(run), 0) << kvtest::read_file(err);
  const auto report = nth_line(out, "{");
  ASSERT_TRUE(report);
  const Value answers = kvtest::parse_json("{" + *report);
  EXPECT_EQ(kv::json::dump(*answers.find("confirmed")), "[false,true]");
  EXPECT_EQ(answers.find("prompted")->as_string(), "A1");
}

// The program's window on a virtual display of its own, with a data folder of its own; what the
// program prints goes to `out` and `err`.
class WindowOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ready()); }

  DataHome home;
  Display display;
  ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};
  const fs::path out = home.root() / "out";
  const fs::path err = home.root() / "err";
};

// The test's own file server for the window's transfers: each step a download or an upload of
// `size` bytes that moves `stop_at` of them and is then held, until the test has cancelled it
// in the window and the window has closed the connection; a step that moves all and `answers` is
// one that ends. /plan, held until the test lets it go, tells the page the steps.
class FileServer {
 public:
  struct Step {
    bool download = true;
    std::uint64_t size = 0;
    std::uint64_t stop_at = 0;
    bool answers = false;
    std::string file;  // the name to save as, or the path to send
  };

  explicit FileServer(std::vector<Step> steps) : steps_(std::move(steps)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      released_ = 1 << 20;
    }
    changed_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

  // The page may have its plan.
  void release_plan() { release(0); }
  // Step `n` (from 1) has been cancelled in the window: the server waits for the close.
  void release(int n) {
    {
      std::lock_guard lock(mutex_);
      released_ = std::max(released_, n);
    }
    changed_.notify_all();
  }
  // Waits until step `n` is held; false when it never was.
  bool held(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return held_ >= n; });
  }
  // Waits until the window closed step `n`'s connection; false when it did not.
  bool closed(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return closed_ >= n; });
  }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      handle(conn);
      ::close(conn);
      std::lock_guard lock(mutex_);
      if (ending_) return;
    }
  }

  void wait_released(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ >= n; });
  }
  void mark(int& counter, int n) {
    {
      std::lock_guard lock(mutex_);
      counter = std::max(counter, n);
    }
    changed_.notify_all();
  }
  static bool send_all(int conn, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the peer closes (or resets).
  static void read_to_end(int conn) {
    char buf[65536];
    while (::recv(conn, buf, sizeof buf, 0) > 0) {
    }
  }

  void handle(int conn) {
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t end = head.find("\r\n\r\n") + 4;
    std::uint64_t got = head.size() - end;
    const std::string path =
        head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    const std::string cors = "Access-Control-Allow-Origin: *\r\nConnection: close\r\n";
    if (path == "/plan") {
      wait_released(0);
      Value plan = Value::object();
      plan["quiet_ms"] = 12000;
      Value list = Value::array();
      for (std::size_t i = 0; i < steps_.size(); ++i) {
        Value step = Value::object();
        step["kind"] = steps_[i].download ? "download" : "upload";
        step["url"] = (steps_[i].download ? "/download/" : "/upload/") + std::to_string(i + 1);
        step[steps_[i].download ? "filename" : "path"] = steps_[i].file;
        list.push_back(std::move(step));
      }
      plan["steps"] = std::move(list);
      const std::string body = kv::json::dump(plan);
      send_all(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cors +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      return;
    }
    const std::string number = path.substr(path.rfind('/') + 1);
    const int n = number.find_first_not_of("0123456789") == std::string::npos && !number.empty()
                      ? std::stoi(number)
                      : 0;
    if (n < 1 || static_cast<std::size_t>(n) > steps_.size()) {
      send_all(conn, "HTTP/1.1 404 Not Found\r\n" + cors + "Content-Length: 0\r\n\r\n");
      return;
    }
    const Step& step = steps_[static_cast<std::size_t>(n - 1)];
    if (step.download) {
      send_all(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n" + cors +
                         "Content-Length: " + std::to_string(step.size) + "\r\n\r\n");
      const std::string piece(64 * 1024, 'b');
      for (std::uint64_t sent = 0; sent < step.stop_at;) {
        const auto part = std::min<std::uint64_t>(piece.size(), step.stop_at - sent);
        if (!send_all(conn, std::string_view(piece).substr(0, part))) return;
        sent += part;
      }
    } else {
      while (got < step.stop_at) {
        const auto want = std::min<std::uint64_t>(sizeof buf, step.stop_at - got);
        const ssize_t r = ::recv(conn, buf, want, 0);
        if (r <= 0) return;
        got += static_cast<std::uint64_t>(r);
      }
      if (step.answers) {
        send_all(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cors +
                           "Content-Length: 11\r\n\r\n{\"ok\":true}");
      }
    }
    if (step.answers) return;
    mark(held_, n);
    wait_released(n);
    read_to_end(conn);
    mark(closed_, n);
  }

  std::vector<Step> steps_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int released_ = -1;
  int held_ = 0;
  int closed_ = 0;
  bool ending_ = false;
};

// The dialog that `pid` shows above its window `main`, top-most first: waited for until one
// whose name `wanted` accepts is there.
std::optional<std::string> dialog_of(pid_t pid, const std::string& main,
                                     const std::function<bool(const std::string&)>& wanted) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < until;) {
    for (const auto& id : shown_windows({"--pid", std::to_string(pid), "--name", "."}, 0)) {
      if (id != main && wanted(window_name(id))) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

bool is_transfer_title(const std::string& name) {
  return name.starts_with("Menyimpan ") || name.starts_with("Mengirim ");
}

// Backups and restores cancelled with "Batal" at every stage and byte, many in one window: after
// a cancelled backup, a finished one, an upload the server held whole, and one that outlasts the
// 10 s after which WebKit makes its script context for replies anew. Every cancel is answered as
// the user's, no part of a file is left, and the window still answers once it has been quiet
// long enough for WebKit to let go of that context again.
TEST_F(WindowOnDisplay, TransfersCancelledAtAnyMomentLeaveTheWindowWorking) {
  const fs::path saved = home.root() / "disimpan";
  fs::create_directories(saved);
  const fs::path archive = home.root() / "cadangan.zip";
  constexpr std::uint64_t kArchive = 32 << 20, kDownload = 8 << 20;
  kvtest::write_file(archive, std::string(kArchive, 'u'));
  using Step = FileServer::Step;
  const std::vector<Step> steps = {
      Step{true, kDownload, 256 << 10, false, "awal.zip"},                   // early in a download
      Step{false, kArchive, 1 << 20, false, archive.string()},               // early in an upload
      Step{true, kDownload, kDownload, true, "utuh.zip"},                    // a backup that ends
      Step{false, kArchive, 0, false, archive.string()},                     // before the body
      Step{false, kArchive, kArchive - (4 << 20), false, archive.string()},  // late, and long
      Step{true, kDownload, kDownload - (64 << 10), false, "akhir.zip"},     // late in a download
      Step{false, kArchive, kArchive, false, archive.string()},  // held whole, no answer
  };
  constexpr int kLong = 5;
  FileServer server(steps);
  kvtest::write_file(home.config_file(),
                     R"({"deploy_mode":"client","server_url":"http://127.0.0.1:)" +
                         std::to_string(server.port()) + "\"}");
  const pid_t run = spawn({KV_DESKTOP_BIN}, out, err,
                          {"KELVARIND_SELF_CHECK=transfers", "GSETTINGS_BACKEND=memory"});
  const std::vector<std::string> main = shown_windows(run);
  ASSERT_EQ(main.size(), 1u) << kvtest::read_file(err);
  server.release_plan();
  int file_dialogs = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    SCOPED_TRACE("step " + std::to_string(n));
    if (steps[i].download) {
      // The save dialog, answered as a user types the file's place.
      ASSERT_TRUE(nth_line(out, "file-dialog: ", ++file_dialogs)) << kvtest::read_file(err);
      const auto chooser = dialog_of(
          run, main.front(), [](const std::string& name) { return !is_transfer_title(name); });
      ASSERT_TRUE(chooser) << kvtest::read_file(err);
      x_tool({"xdotool", "windowfocus", "--sync", *chooser, "key", "ctrl+a", "type", "--delay",
              "10", (saved / steps[i].file).string()});
      press(*chooser, "Return");
    }
    if (steps[i].answers) continue;
    ASSERT_TRUE(server.held(n)) << kvtest::read_file(err);
    const auto transfer = dialog_of(run, main.front(), is_transfer_title);
    ASSERT_TRUE(transfer) << kvtest::read_file(err);
    // Longer than the 10 s WebKit keeps its reply context while no message comes.
    if (n == kLong) std::this_thread::sleep_for(std::chrono::seconds(12));
    press(*transfer, "Escape");
    server.release(n);
    EXPECT_TRUE(server.closed(n)) << "the window kept the connection";
  }
  ASSERT_TRUE(nth_line(out, "step: quiet")) << kvtest::read_file(err);
  EXPECT_EQ(wait_exit(run), 0) << kvtest::read_file(err);
  const auto line = nth_line(out, "{");
  ASSERT_TRUE(line) << kvtest::read_file(out) << kvtest::read_file(err);
  const Value report = kvtest::parse_json("{" + *line);
  const Value* answers = report.find("transfers");
  ASSERT_TRUE(answers && answers->is_array() && answers->as_array().size() == steps.size())
      << *line;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Value* ok = answers->as_array()[i].find("ok");
    ASSERT_NE(ok, nullptr) << *line;
    if (steps[i].answers) {
      EXPECT_EQ(ok->find("status")->as_int(), 200);
      EXPECT_EQ(ok->find("path")->as_string(), (saved / "utuh.zip").string());
      EXPECT_EQ(static_cast<std::uint64_t>(ok->find("size_bytes")->as_int()), kDownload);
    } else {
      EXPECT_EQ(kv::json::dump(*ok), R"({"cancelled":true,"status":0})");
    }
  }
  EXPECT_EQ(text_of(report, "after", "ok"), "http://127.0.0.1:" + std::to_string(server.port()));
  // Only the backup that ended was kept, whole; no part of the others.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(saved)) names.insert(entry.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"utuh.zip"});
  EXPECT_EQ(fs::file_size(saved / "utuh.zip"), kDownload);
}

// The web processes below `pid`, the page's own.
std::vector<pid_t> web_processes(pid_t pid) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = kvtest::read_file(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(id)] = ppid;
    name[std::stoi(id)] = stat.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [child, _] : parent) {
    for (pid_t up = parent[child]; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up == pid) {
        if (name[child].starts_with("WebKitWebProces")) found.push_back(child);
        break;
      }
    }
  }
  return found;
}

// The page's process killed: the window loads the page again and says so, and the sale the
// page kept is there for the new page; a page that keeps ending waits for the user's word, and
// "Muat Ulang" brings it back.
TEST_F(WindowOnDisplay, ADeadPageComesBackWithWhatItKept) {
  kvtest::write_file(home.config_file(),
                     R"({"deploy_mode":"client","server_url":"http://127.0.0.1:9"})");
  const pid_t run = spawn({KV_DESKTOP_BIN}, out, err, {"KELVARIND_SELF_CHECK=ends?ends=3"});
  const std::vector<std::string> main = shown_windows(run);
  ASSERT_EQ(main.size(), 1u) << kvtest::read_file(err);
  for (int end = 0; end < 3; ++end) {
    SCOPED_TRACE("end " + std::to_string(end + 1));
    ASSERT_TRUE(nth_line(out, "step: ready " + std::to_string(end))) << kvtest::read_file(err);
    const std::vector<pid_t> pages = web_processes(run);
    ASSERT_FALSE(pages.empty());
    for (const pid_t page : pages) ::kill(page, SIGKILL);
    const auto told = nth_line(out, "page-notice: ", end + 1);
    ASSERT_TRUE(told) << kvtest::read_file(err);
    const Value notice = kvtest::parse_json(*told);
    EXPECT_EQ(kvtest::str(notice, "title"), "Kelvarind");
    EXPECT_EQ(kvtest::str(notice, "text"), end < 2 ? "Halaman Kelvarind dimuat ulang"
                                                   : "Halaman Kelvarind berhenti berulang kali");
    EXPECT_NE(kvtest::str(notice, "secondary").find("Halaman program berhenti tiba-tiba"),
              std::string::npos)
        << kvtest::str(notice, "secondary");
    const auto shown = dialog_of(run, main.front(), [](const std::string&) { return true; });
    ASSERT_TRUE(shown);
    press(*shown, "Return");
  }
  EXPECT_EQ(wait_exit(run), 0) << kvtest::read_file(err);
  const auto line = nth_line(out, "{");
  ASSERT_TRUE(line) << kvtest::read_file(out);
  const Value report = kvtest::parse_json("{" + *line);
  EXPECT_EQ(report.find("loads")->as_int(), 4);
  EXPECT_EQ(kv::json::dump(*report.find("kept")), R"(["selfcheck-kept-sale"])");
  EXPECT_EQ(text_of(report, "base_url", "ok"), "http://127.0.0.1:9");
  const std::string said = kvtest::read_file(err);
  EXPECT_NE(said.find("Peringatan: halaman Kelvarind berhenti tiba-tiba; halaman dimuat ulang"),
            std::string::npos)
      << said;
}

// Whether the port can be bound now.
bool port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// The shop's database file gone, its log left: before the page offers a new shop, the window
// says the file is missing, where its log was kept (beside the one an earlier start kept) and
// how a backup comes back.
TEST_F(WindowOnDisplay, ALostDatabaseIsToldBeforeANewShop) {
  ScopedEnv port("KELVARIND_API_PORT", std::nullopt);
  kvtest::write_file(home.data_dir() / "kelvarind.db-wal", std::string(8192, 'w'));
  kvtest::write_file(home.data_dir() / "kelvarind.db-wal.old", "log yang lebih dulu");
  // The new shop serves on the default port.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !port_free(4789) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const pid_t run = spawn({KV_DESKTOP_BIN}, out, err, {"KELVARIND_SELF_CHECK=1"});
  const auto told = nth_line(out, "start-notice: ");
  ASSERT_TRUE(told) << kvtest::read_file(err);
  const Value notice = kvtest::parse_json(*told);
  EXPECT_EQ(kvtest::str(notice, "title"), "Kelvarind");
  EXPECT_EQ(kvtest::str(notice, "text"), "File database toko tidak ditemukan");
  std::string kept;
  for (const auto& entry : fs::directory_iterator(home.data_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("kelvarind.db-wal-")) kept = entry.path().string();
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kvtest::read_file(kept), std::string(8192, 'w'));
  EXPECT_EQ(kvtest::read_file(home.data_dir() / "kelvarind.db-wal.old"), "log yang lebih dulu");
  const std::string text = kvtest::str(notice, "secondary");
  for (const std::string& part :
       {"Folder data " + home.data_dir().string() + " tidak berisi file database toko",
        "Log database-nya disimpan sebagai " + kept,
        std::string("Pengaturan > Sistem > Restore Database")}) {
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
  // The page, and its self-check, come only once the owner has read it.
  EXPECT_FALSE(nth_line(out, "{", 1, std::chrono::seconds(0)));
  const std::vector<std::string> shown = shown_windows(run, 2);
  ASSERT_EQ(shown.size(), 2u);
  press(shown.front(), "Return");
  EXPECT_EQ(wait_exit(run), 0) << kvtest::read_file(err);
  EXPECT_TRUE(nth_line(out, "{")) << kvtest::read_file(out);
}

}  // namespace
