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

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/db/pool.hpp"
#include "core/startup/sequence.hpp"
#include "shell/process.hpp"
#include "shell_env.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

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

// The desktop program left running under Xvfb, in a process group of its own, until stop().
class RunningDesktop {
 public:
  explicit RunningDesktop(const fs::path& log) : log_(log) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::string xvfb = "xvfb-run", any = "-a", bin = KV_DESKTOP_BIN;
    char* argv[] = {xvfb.data(), any.data(), bin.data(), nullptr};
    if (posix_spawnp(&pid_, "xvfb-run", &files, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~RunningDesktop() { stop(); }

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

  // Ends the program itself, so that xvfb-run then ends its display and cleans up.
  void stop() {
    if (pid_ <= 0) return;
    const pid_t desktop = member_running(KV_DESKTOP_BIN);
    ::kill(desktop > 0 ? desktop : -pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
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

}  // namespace
