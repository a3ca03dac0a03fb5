// One program per data folder: a second kelvarind-server on a folder that a running one holds
// ends at once, on any port, before it reads or changes anything there, and the running one
// goes on as if nothing happened; a killed holder leaves the folder to the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "support/auth.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string refusal(const fs::path& dir) {
  return "Kelvarind lain sedang berjalan dengan folder data " + dir.string() +
         ". Program ini tidak dibuka agar data toko tetap aman; pakai program yang sudah "
         "berjalan, atau tutup program itu dulu.\n";
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every entry below the folder: its kind, size, change time and bytes.
using Snapshot = std::map<std::string, std::tuple<bool, std::uintmax_t, long long, std::string>>;

Snapshot snapshot(const fs::path& dir) {
  Snapshot found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    const bool file = entry.is_regular_file();
    const long long changed = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    found[fs::relative(entry.path(), dir).string()] = {file, file ? entry.file_size() : 0, changed,
                                                       file ? contents(entry.path()) : ""};
  }
  return found;
}

bool upload_file_in(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".upload-")) return true;
  }
  return false;
}

// A second server on the folder, on a port of its own or on the first one's.
void expect_refused(const fs::path& dir, const std::vector<std::string>& args) {
  auto second = kvtest::run_server_to_exit(dir, args);
  EXPECT_EQ(second.exit_code, 1) << second.err;
  EXPECT_EQ(second.err, refusal(dir));
  EXPECT_EQ(second.out, "");
}

TEST(SecondStart, RefusesOnAnyPortWhileTheRunningServerKeepsItsUploadAndFiles) {
  kvtest::TempDir dir;
  auto first = std::make_unique<kvtest::Server>(dir.path());
  const std::string token = kvtest::login(*first);
  auto customer = first->post("/customers", R"({"name":"Bu Sari"})", token);
  ASSERT_EQ(customer.status, 200) << customer.body;
  auto backup = first->get("/database/backup", token);
  ASSERT_EQ(backup.status, 200) << backup.body.substr(0, 300);
  // The archive as a restore body takes it, with a member beside it that gives the upload
  // room to move slowly while the second server starts.
  ASSERT_EQ(backup.body.front(), '{');
  const std::string body =
      R"({"pad":")" + std::string(48 << 10, 'p') + "\"," + backup.body.substr(1);

  // The owner's restore upload is on its way into its scratch file...
  kvtest::RawConnection upload(first->port());
  ASSERT_TRUE(
      upload.send("POST /database/restore HTTP/1.1\r\nHost: x\r\n"
                  "Content-Type: application/json\r\nAuthorization: Bearer " +
                  token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body.substr(0, body.size() - (16 << 10))));
  for (auto until = Clock::now() + 120s; !upload_file_in(dir.path()) && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(upload_file_in(dir.path()));
  // ... and keeps moving, a little at a time, while a second server starts on its port.
  std::size_t sent = body.size() - (16 << 10);
  std::atomic<bool> starting{true};
  std::thread trickle([&] {
    while (starting && sent + 256 < body.size()) {
      if (!upload.send(body.substr(sent, 256))) return;
      sent += 256;
      std::this_thread::sleep_for(250ms);
    }
  });
  expect_refused(dir.path(), {"--bind", "127.0.0.1", "--port", std::to_string(first->port())});
  EXPECT_TRUE(upload_file_in(dir.path())) << "the scratch file went";
  starting = false;
  trickle.join();
  ASSERT_TRUE(upload.send(body.substr(sent)));
  auto stored = upload.read_response(120s);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
  ASSERT_TRUE(fs::exists(dir.path() / "restore_pending.zip"));

  // With the first one frozen, a refused start on another port changes nothing in the folder: the
  // pending restore stays pending, a stale scratch file stays, the log is not copied back.
  std::ofstream(dir.path() / ".upload-Ol9xQz") << "x";
  ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
  const Snapshot before = snapshot(dir.path());
  expect_refused(dir.path(), {});
  const Snapshot after = snapshot(dir.path());
  ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
  EXPECT_TRUE(before == after) << "the refused start changed the folder";
  EXPECT_TRUE(before.contains("kelvarind.db-wal"));
  EXPECT_EQ(first->get("/health").status, 200);

  // A holder killed outright leaves the folder free: the next start takes it and applies the
  // restore the first one stored.
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  first->stop();
  first.reset();
  kvtest::Server next(dir.path());
  EXPECT_EQ(next.get("/health").status, 200);
  EXPECT_FALSE(fs::exists(dir.path() / "restore_pending.zip"));
  EXPECT_FALSE(fs::exists(dir.path() / ".upload-Ol9xQz"));
  EXPECT_EQ(next.stderr_text().find("Peringatan"), std::string::npos) << next.stderr_text();
}

}  // namespace
