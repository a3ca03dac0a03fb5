// A cancel at each stage of a backup and a restore, through the real server: a backup whose
// client goes away stops making its archive and leaves no file; a restore cut off, left once
// sent, withdrawn while it arrives or after its answer stores nothing, and the shop stays as it
// was after the next start. One restore is received at a time, and one withdrawn or left by its
// client holds no one up.
#include <poll.h>

#include <fstream>
#include <iterator>
#include <set>

#include "fixture.hpp"
#include "support/raw_http.hpp"

namespace bktest {

namespace {

constexpr const char* kBusyText =
    "Restore lain sedang dikirim ke server. Tunggu sampai selesai, lalu coba lagi.";
constexpr const char* kWithdrawnText = "Restore dibatalkan. Data toko tidak diganti.";

// While it lives, every restore upload whose body has come in waits before it does anything
// with it (the server's KV_RESTORE_UPLOAD_GATE names the file).
class Hold {
 public:
  explicit Hold(fs::path file) : file_(std::move(file)) { std::ofstream{file_}; }
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  void release() const {
    std::error_code ignored;
    fs::remove(file_, ignored);
  }

 private:
  fs::path file_;
};

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An answer is waiting on the connection (or it was closed).
bool answered(const kvtest::RawConnection& conn) {
  pollfd watched{conn.fd(), POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

class Cancel : public BackupTest {
 protected:
  kvtest::RunOptions server_options() const override {
    kvtest::RunOptions options;
    options.set_env = {{"KV_RESTORE_UPLOAD_GATE", gate().string()}};
    return options;
  }
  fs::path gate() const { return gates_.path() / "hold"; }
  fs::path pending() const { return data_dir() / "restore_pending.zip"; }

  // Scratch files of a backup or an upload still in the data folder.
  std::vector<std::string> scratch_left() const {
    return names_starting(
        {"kelvarind.db.backup-", "_restore_upload-", "_restore_check-", ".upload-"});
  }
  std::vector<std::string> uploads_arriving() const { return names_starting({".upload-"}); }
  kvtest::Response send_archive(const std::string& archive) {
    return server().request(
        "POST", "/database/restore", archive,
        {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/zip"}});
  }
  // Waits until no upload holds the restore slot (a probe is refused for its body, no longer
  // for the slot) and every earlier upload is done with; none may have left a file.
  void expect_uploads_done() {
    EXPECT_TRUE(
        wait_for([&] { return send_archive("x").status == 400 && scratch_left().empty(); }));
    EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  }

  // Bytes the server process has written so far (files and sockets alike).
  std::uint64_t written_by_server() const {
    std::ifstream io("/proc/" + std::to_string(server().pid()) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "wchar:") return value;
    }
    ADD_FAILURE() << "no /proc/<pid>/io";
    return 0;
  }

  std::string upload_head(std::uint64_t length) {
    return "POST /database/restore HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token() +
           "\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  }
  // An upload whose head and first half are sent, holding the slot once its own body file is
  // there; refused on its head, it fails the test with the answer.
  std::unique_ptr<kvtest::RawConnection> half_upload(const std::string& archive) {
    const auto before = uploads_arriving();
    const std::set<std::string> earlier(before.begin(), before.end());
    auto conn = std::make_unique<kvtest::RawConnection>(server().port());
    EXPECT_TRUE(conn->send(upload_head(archive.size()) + archive.substr(0, archive.size() / 2)));
    auto arriving = [&] {
      for (const auto& name : uploads_arriving()) {
        if (!earlier.contains(name)) return true;
      }
      return false;
    };
    EXPECT_TRUE(wait_for([&] { return arriving() || answered(*conn); }));
    if (!arriving()) {
      auto refused = conn->read_response();
      ADD_FAILURE() << "refused: " << (refused ? refused->body : "closed");
    }
    return conn;
  }
  kvtest::Response withdraw() {
    auto res = server().del("/database/restore", token());
    EXPECT_EQ(res.status, 200) << res.body;
    return res;
  }

 private:
  kvtest::TempDir gates_;
};

// Pictures that do not compress (told as JPEG by their first bytes), so the archive takes long
// to make and is as large as they are.
void add_pictures(const fs::path& images, int count, std::size_t size) {
  fs::create_directories(images);
  unsigned seed = 7;
  for (int i = 0; i < count; ++i) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    bytes.replace(0, 3, "\xFF\xD8\xFF");
    std::ofstream(images / ("p" + std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
  }
}

}  // namespace

// The desktop program's download and the browser's ticket alike: the client asks, then goes.
// The server stops within a small part of the archive and removes what it had made.
TEST_F(Cancel, ABackupWhoseClientWentAwayStopsAndLeavesNoFile) {
  add_pictures(data_dir() / "images", 48, 1 << 20);
  const std::string whole = fetch_archive();
  ASSERT_GT(whole.size(), 48u << 20);

  struct Case {
    const char* label;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"the archive's own bytes",
       "GET /database/backup HTTP/1.1\r\nHost: x\r\nAccept: application/zip\r\nAuthorization: "
       "Bearer " +
           token() + "\r\n\r\n"},
      {"a browser's ticket",
       "POST /database/backup/ticket HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nAuthorization: "
       "Bearer " +
           token() + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::uint64_t before = written_by_server();
    {
      kvtest::RawConnection conn(server().port());
      ASSERT_TRUE(conn.send(c.request));
      // Gone once the archive is being made.
      ASSERT_TRUE(wait_for([&] { return !scratch_left().empty(); }));
    }
    // It leaves no file once it has stopped, and stopped well before the archive was made.
    ASSERT_TRUE(wait_for([&] { return scratch_left().empty(); })) << scratch_left().front();
    EXPECT_LT(written_by_server() - before, whole.size() / 4);
  }
  // The server goes on serving whole backups.
  EXPECT_EQ(kvtest::read_zip(fetch_archive()).size(), kvtest::read_zip(whole).size());
}

// Every stage of a restore that the user cancels, one after the other on one shop: the shop
// after the next start is the one of before, with the customer added after the archive.
TEST_F(Cancel, ARestoreCancelledAtAnyStageIsNeverApplied) {
  const std::string archive = fetch_archive();
  auto later =
      server().post("/customers", R"({"name":"Sesudah backup","credit_limit":0})", token());
  ASSERT_EQ(later.status, 200) << later.body;

  {
    SCOPED_TRACE("cut off while it is sent");
    half_upload(archive);  // closed here, half sent
    expect_uploads_done();
    EXPECT_FALSE(fs::exists(pending()));
  }
  {
    SCOPED_TRACE("left at once after the last byte, before the answer");
    // Held once its body is in, while the next one comes: one that nobody waits for holds no
    // one up.
    Hold hold(gate());
    {
      kvtest::RawConnection conn(server().port());
      ASSERT_TRUE(conn.send(upload_head(archive.size()) + archive));
    }
    ASSERT_TRUE(wait_for([&] { return !uploads_arriving().empty(); }));

    SCOPED_TRACE("withdrawn while it arrives");
    auto conn = half_upload(archive);
    auto res = withdraw();
    EXPECT_EQ(res.json().find("withdrawn")->as_bool(), true);
    EXPECT_EQ(res.json().find("message")->as_string(), kWithdrawnText);
    hold.release();
    ASSERT_TRUE(conn->send(archive.substr(archive.size() / 2)));
    auto answer = conn->read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 409);
    EXPECT_EQ(answer->body, kWithdrawnText);
    expect_uploads_done();
    EXPECT_FALSE(fs::exists(pending()));
  }
  {
    SCOPED_TRACE("withdrawn once answered");
    auto stored = send_archive(archive);
    ASSERT_EQ(stored.status, 200) << stored.body;
    ASSERT_TRUE(fs::exists(pending()));
    EXPECT_EQ(withdraw().json().find("withdrawn")->as_bool(), true);
    EXPECT_FALSE(fs::exists(pending()));
    auto again = withdraw();
    EXPECT_EQ(again.json().find("withdrawn")->as_bool(), false);
    EXPECT_EQ(again.json().find("message")->as_string(),
              "Tidak ada restore yang tertunda. Data toko tidak diganti.");
  }
  EXPECT_EQ(server().del("/database/restore", token("manager")).status, 403);

  restart();
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM customers WHERE name = 'Sesudah backup'"), "1");
  EXPECT_FALSE(fs::exists(pending()));
}

// While one upload arrives another is refused on its head, before its body; once the first is
// stored, the next one replaces it and says so. A withdrawn one no longer counts.
TEST_F(Cancel, OneRestoreIsReceivedAtATime) {
  const std::string archive = fetch_archive();
  auto first = half_upload(archive);
  {
    kvtest::RawConnection second(server().port());
    ASSERT_TRUE(second.send(upload_head(archive.size())));
    auto refused = second.read_response();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(refused->body, kBusyText);
  }
  ASSERT_TRUE(first->send(archive.substr(archive.size() / 2)));
  auto stored = first->read_response();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  EXPECT_EQ(kvtest::parse_json(stored->body).find("replaced")->as_bool(), false);

  auto replacing = send_archive(archive);
  ASSERT_EQ(replacing.status, 200) << replacing.body;
  EXPECT_EQ(replacing.json().find("replaced")->as_bool(), true);
  EXPECT_EQ(replacing.json().find("message")->as_string(),
            "Backup database siap dipulihkan dan menggantikan restore tertunda sebelumnya. "
            "Aplikasi akan dimulai ulang.");
  expect_uploads_done();

  // Withdrawn while it arrives, it gives the slot up as the withdrawal answers: the next one is
  // received while it still arrives, and it stores nothing.
  auto later =
      server().post("/customers", R"({"name":"Sesudah backup","credit_limit":0})", token());
  ASSERT_EQ(later.status, 200) << later.body;
  const std::string next_archive = fetch_archive();
  auto withdrawn = half_upload(archive);
  EXPECT_EQ(withdraw().json().find("withdrawn")->as_bool(), true);
  auto next = send_archive(next_archive);
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.json().find("replaced")->as_bool(), false);
  ASSERT_TRUE(withdrawn->send(archive.substr(archive.size() / 2)));
  auto answer = withdrawn->read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 409);
  EXPECT_EQ(answer->body, kWithdrawnText);
  EXPECT_EQ(file_bytes(pending()), next_archive);
  expect_uploads_done();
}

}  // namespace bktest
