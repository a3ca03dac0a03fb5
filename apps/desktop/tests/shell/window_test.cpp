// The real kelvarind program: start-up order and exit codes, and under Xvfb the window with the
// embedded page calling the command bridge (the page's self-check reports through the title).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "core/db/pool.hpp"
#include "core/startup/sequence.hpp"
#include "shell/process.hpp"
#include "shell_env.hpp"
#include "support/server.hpp"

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

}  // namespace
