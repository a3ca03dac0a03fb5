// GET /database/backup: the archive's entries, options and manifest, and what the database
// entry holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "fixture.hpp"

namespace bktest {

namespace {

// Works on the running server's own data folder: a test lays files there, asks for a backup and
// compares the archive's entries with what it laid.
class Archive : public BackupTest {
 protected:
  fs::path images() const { return data_dir() / "images"; }
  // Parent folders are made first, so a nested path works in one call. The stream is a temporary
  // that closes at the end of its statement, so the bytes are in the file before the next request
  // is sent.
  void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // The files of the data folder itself, without the database's own side files.
  std::set<std::string> data_folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      names.insert(entry.path().filename().string());
    }
    // SQLite makes and removes these two as connections come and go, so a comparison that counted
    // them would depend on timing.
    names.erase("kelvarind.db-wal");
    names.erase("kelvarind.db-shm");
    return names;
  }
};

}  // namespace

TEST_F(Archive, EntriesOptionsAndManifest) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The set of pictures is compared exactly further down, so nothing may remain from the set-up.
  fs::remove_all(images());
  put(images() / "top.jpg", std::string(5000, 'j'));
  put(images() / "x" / "a.png", "picture a");
  // Pictures compressed already, told by their first bytes whatever their names, are deflated
  // at the fastest level; they come back whole like every other entry.
  const std::map<std::string, std::string> compressed = {
      {"images/foto.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'f')},
      {"images/x/b.bin", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3000, 'p')},
      {"images/c.webp", "RIFF\x10\x00\x00\x00WEBPVP8 " + std::string(3000, 'w')}};
  // The keys are the entry names the archive must show, "images/" included, so they are joined to
  // the data folder and looked up again by entry name.
  for (const auto& [name, content] : compressed) put(data_dir() / name, content);
  // The byte 0xFF never occurs in UTF-8; the entry is expected with U+FFFD (EF BF BD) in its
  // place.
  put(images() / "bad\xff.jpg", "named outside UTF-8");
  // Folders without files must add no entry.
  fs::create_directories(images() / "kosong" / "lebih");
  put(data_dir() / "outside.txt", "not a picture");
  // None of the next three may be archived: a link to a file outside, a link back to the folder
  // above it, which a walk that followed links would descend again and again, and a pipe, whose
  // opening for reading blocks until a writer comes.
  fs::create_symlink(data_dir() / "outside.txt", images() / "link.jpg");
  fs::create_symlink(images(), images() / "x" / "loop");
  ASSERT_EQ(::mkfifo((images() / "pipe").c_str(), 0600), 0);
  // Committed while the server runs: it lies in the write-ahead log, not yet in the file.
  db().exec("UPDATE app_settings SET store_name = 'Toko Terakhir'");

  // Read before the request and again after it, to bracket the archive's time. The ten seconds of
  // slack absorb the rounding: made at second 5 it is stored as 4, below `sent`, and still passes.
  const std::time_t sent = std::time(nullptr);
  auto res = server().get("/database/backup", token());
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
  const std::time_t asked = std::time(nullptr);
  kv::json::Value reply = res.json();
  EXPECT_TRUE(has_shape(reply.find("filename")->as_string(), "kelvarind-db-####-##-##.zip"));
  const std::string bytes = archive_of(res);
  // Counts the archive's own bytes, not the longer base64 text that carries them.
  EXPECT_EQ(static_cast<std::size_t>(reply.find("size_bytes")->as_int()), bytes.size());
  std::vector<std::string> reply_keys;
  for (const auto& [key, value] : reply.as_object()) reply_keys.push_back(key);
  EXPECT_EQ(reply_keys, (std::vector<std::string>{"data_base64", "filename", "size_bytes"}));

  auto entries = kvtest::read_zip(bytes);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_EQ(entries[1].name, "kelvarind.db");
  std::set<std::string> pictures;
  // Only the first two positions are fixed; pictures go into a set because directory order is
  // unspecified.
  for (std::size_t i = 2; i < entries.size(); ++i) pictures.insert(entries[i].name);
  EXPECT_EQ(pictures,
            (std::set<std::string>{"images/top.jpg", "images/x/a.png", "images/bad\xEF\xBF\xBD.jpg",
                                   "images/foto.jpg", "images/x/b.bin", "images/c.webp"}));
  for (const kvtest::ReadEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // Method 8 is deflate; an entry stored uncompressed would show 0.
    EXPECT_EQ(entry.method, 8);
    EXPECT_EQ(entry.mtime, entries[0].mtime);
    if (auto picture = compressed.find(entry.name); picture != compressed.end()) {
      EXPECT_EQ(entry.content, picture->second);
    }
    if (entry.name == "images/x/a.png") {
      EXPECT_EQ(entry.content, "picture a");
    }
  }
  // Made while the request ran (the archive's times are in steps of 2 s).
  EXPECT_GE(static_cast<long>(entries[0].mtime), static_cast<long>(sent) - 10);
  EXPECT_LE(static_cast<long>(entries[0].mtime), static_cast<long>(asked) + 10);

  const std::string& manifest = entries[0].content;
  const std::string lead = "{\n  \"version\": 1,\n  \"created_at\": \"";
  const std::string tail = "\",\n  \"app\": \"Kelvarind\"\n}";
  ASSERT_TRUE(manifest.starts_with(lead) && manifest.ends_with(tail)) << manifest;
  // Lead and tail take 35 and 25 characters, so a manifest of 80 leaves the 20 of the time. The
  // assertion above stops the test before a manifest of another form is cut.
  EXPECT_TRUE(is_rfc3339_utc(
      std::string_view(manifest).substr(lead.size(), manifest.size() - lead.size() - tail.size())))
      << manifest;

  kvtest::TempDir out;
  const fs::path copy = out.path() / "kelvarind.db";
  put(copy, entries[1].content);
  EXPECT_EQ(kvtest::query_file(copy, "PRAGMA integrity_check"), "ok");
  // No write-ahead log lies beside this copy, so the name must be in the entry's own bytes.
  EXPECT_EQ(kvtest::query_file(copy, "SELECT store_name FROM app_settings"), "Toko Terakhir");
  // The scratch copy of the database is gone.
  EXPECT_EQ(data_folder(), (std::set<std::string>{"kelvarind.db", "images", "outside.txt"}));
}

TEST_F(Archive, AMissingPictureFolderIsCreatedAndLeavesTwoEntries) {
  fs::remove_all(images());
  auto entries = kvtest::read_zip(fetch_archive());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "kelvarind.db");
  EXPECT_TRUE(fs::is_directory(images()));
}

// A valid token of a role without the permission gets 403; a token that cannot be verified gets
// 401.
TEST_F(Archive, OnlyHoldersOfTheSettingsPermission) {
  auto res = server().get("/database/backup", token("manager"));
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "Akses ditolak");
  EXPECT_EQ(server().get("/database/backup", "x.y.z").status, 401);
}

}  // namespace bktest
