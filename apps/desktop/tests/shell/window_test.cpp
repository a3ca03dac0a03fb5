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
#include <cstdio>
#include <fstream>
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
std::optional<std::string> nth_line(const fs::path& file, const std::string& prefix, int n = 1) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < until;) {
    std::istringstream lines(kvtest::read_file(file));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix) && ++seen == n) return line.substr(prefix.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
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
                 " ada di sistem berkas yang tidak bisa mengunci file (No locks "
                 "available)",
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

}  // namespace
