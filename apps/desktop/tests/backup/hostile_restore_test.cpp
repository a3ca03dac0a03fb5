// Hostile archives against both checks of a restore: the upload refuses them, and the start-up
// stage, given one as the pending file, leaves the shop as it was and sets the file aside.
// Archives that pass the upload but fail later (a disk that fills, a database that does not
// migrate) put the old shop back.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include "fixture.hpp"

namespace bktest {

namespace {

// Start of the line the server writes to standard error when a pending restore fails. The tests
// append the expected reason to it, so prefix and reason must be adjacent in the output.
const std::string kWarning = "Peringatan: restore database tertunda gagal: ";

// Binary mode keeps the bytes as they are, which the byte-for-byte comparison of archives needs. A
// file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& content) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before a server starts on it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// A database file made by `sql` on a copy of `start` (or on nothing), as bytes.
std::string database_with(const std::string& start, const std::string& sql) {
  kvtest::TempDir dir;
  const fs::path file = dir.path() / "x.db";
  if (!start.empty()) write_file(file, start);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  // Closing must come before reading: if the copy is in WAL mode, the close of the last connection
  // moves the changes from the log into the file that is read back.
  sqlite3_close(db);
  return read_file(file);
}

// Zip headers store numbers with the low byte first: 1000, or 0x3E8, becomes E8 03 00 00. The
// bytes are overwritten in place, so the archive keeps its length and its offsets stay right.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}
std::uint16_t get16(const std::string& bytes, std::size_t at) {
  // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the upper
  // bits.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Sets the declared unpacked size of the entry `name` in its local and central headers.
std::string declare_size(std::string archive, const std::string& name, std::uint32_t size) {
  // Goes through every occurrence of the name and lets the signature tests pick out the real
  // headers. A longer name that begins with `name` would match as well, so the entry's name should
  // not be the start of another one.
  for (std::size_t at = archive.find(name); at != std::string::npos;
       at = archive.find(name, at + 1)) {
    // The name directly follows the fixed part of a header, which is 46 bytes in the central
    // directory and 30 in a local header. Stepping back by that much reaches the signature, and
    // the unpacked size lies at offset 24 or 22 from there. The compressed size stays true, so the
    // stream itself can still be read.
    if (at >= 46 && get32(archive, at - 46) == 0x02014b50) put32(archive, at - 46 + 24, size);
    if (at >= 30 && get32(archive, at - 30) == 0x04034b50) put32(archive, at - 30 + 22, size);
  }
  return archive;
}

// The archive's first entry named again and again in the central directory, all pointing at its
// one stream: `copies` names "images/bNNNN.bin" (the first entry's name must have that length).
std::string many_names_for_one_stream(const std::string& archive, int copies) {
  // The search runs from the back because the end record closes the archive. Its fields give the
  // total number of entries at offset 10 and the start of the central directory at 16.
  std::size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  const std::uint32_t cd = get32(archive, end + 16);
  const std::uint16_t count = get16(archive, end + 10);
  // The central records as they are, then copies of the last one (the bomb) renamed.
  std::string records = archive.substr(cd, end - cd);
  // The record that gets copied is the last one, so the entry to multiply has to be added to the
  // archive last.
  std::size_t last = records.rfind(std::string("PK\x01\x02", 4));
  std::string bomb = records.substr(last);
  const std::uint16_t name_length = get16(bomb, 28);
  std::string out = archive.substr(0, cd) + records;
  for (int i = 0; i < copies; ++i) {
    // A copy keeps every field except the name, including the offset of the local header, and so
    // leads to the same compressed data.
    std::string copy = bomb;
    char name[32];
    std::snprintf(name, sizeof name, "images/b%04d.bin", i);
    // The record's length field is not rewritten, so the new name must be exactly as long as the
    // old one. Four digits allow for up to 10000 copies.
    EXPECT_EQ(std::strlen(name), name_length);
    copy.replace(46, name_length, name);
    out += copy;
  }
  std::string tail = archive.substr(end);
  // The count is a 16-bit field that the end record holds twice, at offsets 8 and 10. With 3
  // entries and 2000 copies it is 2003, or 0x07D3, stored as D3 07.
  const auto total = static_cast<std::uint16_t>(count + copies);
  tail[8] = tail[10] = static_cast<char>(total & 0xFF);
  tail[9] = tail[11] = static_cast<char>(total >> 8);
  // The directory grew, so its size is written anew. Its start did not move, because the copies
  // come after the old records, and the offset field can stay.
  put32(tail, 12, static_cast<std::uint32_t>(out.size() - cd));
  return out + tail;
}

// An archive with Unix modes: entries whose mode is a symbolic link hold the link's target.
std::string zip_with_links(const std::vector<kvtest::ZipEntry>& entries,
                           const std::set<std::string>& links) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's own reference to the source. This extra one keeps the
  // finished bytes readable until zip_source_free below.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  for (const auto& entry : entries) {
    // The final 0 means libzip neither frees nor copies the content, so `entries` must stay alive
    // until zip_close has read it.
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW);
    zip_uint32_t mode = links.contains(entry.name) ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    // Unix modes sit in the upper 16 bits of the external attributes. A link has mode 0120777, or
    // 0xA1FF, which becomes 0xA1FF0000.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     mode << 16);
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes;
  // The size is not known beforehand: seek to the end, take the position as the length, then go
  // back and read it all.
  zip_source_open(target);
  zip_source_seek(target, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(target)));
  zip_source_seek(target, 0, SEEK_SET);
  zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

// Gives the shop a recognisable name and picture and records its state, so that expect_old_shop
// can compare against it after every failed restore.
class HostileRestore : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    db().exec("UPDATE app_settings SET store_name = 'Toko Asli'");
    fs::create_directories(data_dir() / "images");
    write_file(data_dir() / "images" / "asli.jpg", "gambar asli");
    // The archive is fetched after the rename, so databases derived from it pass for this shop's
    // own. Its second entry is the database file; at() throws if the archive has fewer entries.
    own_database_ = kvtest::read_zip(fetch_archive()).at(1).content;
    products_ = kvtest::query_file(data_dir() / "kelvarind.db", "SELECT COUNT(*) FROM products");
    // Taken last, once the picture is in place. Anything added to the images folder after this
    // point counts as a difference.
    pictures_ = pictures();
  }

  // Lists folders as well as files, by their path below the images folder, so even an empty folder
  // left by a half-unpacked archive shows up.
  std::set<std::string> pictures() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir() / "images")) {
      found.insert(fs::relative(entry.path(), data_dir() / "images").string());
    }
    return found;
  }

  const std::string& own_database() const { return own_database_; }
  fs::path pending() const { return data_dir() / "restore_pending.zip"; }

  std::vector<std::string> failed_files() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("restore_failed-")) found.push_back(name);
    }
    return found;
  }

  // The old shop, whole and working, with nothing of the archive in it.
  void expect_old_shop() {
    auto settings = server().get("/settings", token());
    ASSERT_EQ(settings.status, 200) << settings.body;
    EXPECT_EQ(settings.json().find("store_name")->as_string(), "Toko Asli");
    EXPECT_EQ(kvtest::query_file(data_dir() / "kelvarind.db", "SELECT COUNT(*) FROM products"),
              products_);
    // The shop starts without triggers, so a count other than 0 means that a database from an
    // archive got in.
    EXPECT_EQ(kvtest::query_file(data_dir() / "kelvarind.db",
                                 "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"),
              "0");
    EXPECT_EQ(pictures(), pictures_);
    EXPECT_TRUE(pictures_.contains("asli.jpg"));
    // A successful write shows that the database is usable and not merely readable. The counter
    // gives each call a new name, "Tulis 1", then "Tulis 2", because the shop lives on from case
    // to case.
    auto write = server().post(
        "/categories",
        R"({"name":"Tulis )" + std::to_string(++writes_) + R"(","for_type":"barang"})", token());
    EXPECT_EQ(write.status, 200) << write.body;
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(data_dir() / "_restore_tmp"));
  }

  // Nothing but the shop's own files and what a failed restore sets aside.
  void expect_nothing_else() const {
    const std::set<std::string> allowed = {"kelvarind.db",     "kelvarind.db-wal",
                                           "kelvarind.db-shm", "kelvarind.db.bak",
                                           "images",           "restore_pending.zip"};
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(allowed.contains(name) || name.starts_with("restore_failed-")) << name;
    }
  }

 private:
  std::string own_database_;
  std::string products_;
  std::set<std::string> pictures_;
  int writes_ = 0;
};

}  // namespace

// Runs each archive through the upload and then through the start-up stage, and expects the same
// reason from both. The cases share one data folder, so each has to leave it as it was found.
TEST_F(HostileRestore, RefusedAtUploadAndSetAsideAtStart) {
  // 64 MiB of zeros pack down to very little, which gives the extreme ratio that the bomb cases
  // need.
  const std::string zeros(64 * 1024 * 1024, '\0');
  std::string random(256 * 1024, '\0');
  // A fixed seed makes the same bytes on every run. They hardly compress, so the case with the
  // false size is refused for its size and not for its ratio: 262144 bytes are there and 1000 are
  // declared.
  unsigned seed = 11;
  for (char& c : random) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  const std::string& shop = own_database();
  // Where a link entry points: nothing may land there.
  kvtest::TempDir outside;
  // Puts the extra entries after the manifest and the database, which makes the last of them the
  // one that many_names_for_one_stream copies.
  auto archive = [&](std::vector<kvtest::ZipEntry> rest, const std::string& db) {
    std::vector<kvtest::ZipEntry> entries = {{"manifest.json", "{}"}, {"kelvarind.db", db}};
    entries.insert(entries.end(), rest.begin(), rest.end());
    return kvtest::build_zip(entries);
  };
  const std::string lead = "Backup tidak valid: ";
  struct Case {
    std::string label;
    std::string archive;
    std::string text;
  };
  // The texts are fragments that are searched for, so some stop before a part that may vary. The
  // declared 0x80000000 bytes are 2147483648, reported as 2048 MB. A file and a folder of the same
  // name must give the same message in either order.
  const std::vector<Case> cases = {
      {"a foreign database",
       archive({}, database_with("", "CREATE TABLE products(id INTEGER PRIMARY KEY, colour TEXT)")),
       lead + "kelvarind.db bukan database Kelvarind (tidak ada "},
      {"an empty database", archive({}, database_with("", "PRAGMA user_version = 1")),
       lead + "kelvarind.db bukan database Kelvarind (tidak ada tabel "},
      {"a shop with a trigger",
       archive({}, database_with(shop,
                                 "CREATE TRIGGER sweep AFTER INSERT ON sales BEGIN "
                                 "DELETE FROM users; END")),
       lead + "kelvarind.db memuat objek asing: trigger sweep"},
      {"a shop with a view",
       archive({}, database_with(shop, "CREATE VIEW v_users AS SELECT * FROM users")),
       lead + "kelvarind.db memuat objek asing: view v_users"},
      {"a shop without an active owner",
       archive({}, database_with(shop, "UPDATE users SET is_active = 0 WHERE role = 'owner'")),
       lead + "kelvarind.db tidak memiliki akun owner yang aktif"},
      {"a picture bomb", archive({{"images/zero.bin", zeros}}, shop),
       lead + "images/zero.bin terlalu besar dibanding ukuran terkompresinya"},
      {"a bomb declaring 2 GiB",
       declare_size(archive({{"images/zero.bin", zeros}}, shop), "images/zero.bin", 0x80000000u),
       lead + "images/zero.bin terlalu besar dibanding ukuran terkompresinya (2048 MB)"},
      {"a database bomb", archive({}, zeros),
       lead + "kelvarind.db terlalu besar dibanding ukuran terkompresinya"},
      {"many names for one stream",
       many_names_for_one_stream(archive({{"images/b9999.bin", zeros}}, shop), 2000),
       lead + "images/b9999.bin terlalu besar"},
      {"a symbolic link",
       zip_with_links({{"manifest.json", "{}"},
                       {"kelvarind.db", shop},
                       {"images/lnk", outside.path().string()},
                       {"images/lnk/x", "x"}},
                      {"images/lnk"}),
       lead + "images/lnk adalah tautan simbolik"},
      {"a file then a folder of that name",
       archive({{"images/a", "a"}, {"images/a/b.png", "b"}}, shop),
       lead + "images/a/b.png tertulis lewat images/a, yang berupa file"},
      {"a folder then a file of that name",
       archive({{"images/a/b.png", "b"}, {"images/a", "a"}}, shop),
       lead + "images/a/b.png tertulis lewat images/a, yang berupa file"},
      {"a lying size header",
       declare_size(archive({{"images/big.bin", random}}, shop), "images/big.bin", 1000),
       lead + "ukuran isi images/big.bin tidak sesuai dengan yang tercatat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = server().post("/database/restore", restore_body(c.archive), token());
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
    EXPECT_FALSE(fs::exists(pending()));
    expect_nothing_else();

    // The same archive left as the pending file by other means.
    write_file(pending(), c.archive);
    restart();
    // Read after the restart, so this is the output of the new server, the one that met the
    // pending file.
    EXPECT_NE(server().stderr_text().find(kWarning + c.text), std::string::npos)
        << server().stderr_text();
    expect_old_shop();
    EXPECT_EQ(failed_files().size(), 1u);
    // Removing the set-aside file lets the next case expect exactly one again.
    for (const std::string& name : failed_files()) fs::remove(data_dir() / name);
    expect_nothing_else();
  }
  // Checked once after all cases: the entry "images/lnk/x" would have landed in this folder if the
  // link had been followed.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(HostileRestore, AcceptedArchivesThatCannotApplyPutTheOldShopBack) {
  // A database whose table of a later version lacks a column a migration indexes.
  const std::string unmigratable =
      database_with(own_database(),
                    "DROP TABLE sale_return_items; DROP TABLE sale_returns; "
                    "CREATE TABLE sale_returns (id TEXT PRIMARY KEY, sale_id TEXT)");
  struct Case {
    std::string label;
    std::string archive;
    kvtest::RunOptions options;
    std::string text;
  };
  kvtest::RunOptions small_disk;
  // The budget reaches only the server that applies the archive, since the upload has already been
  // taken by one started without it. 4096 is less than the database alone needs.
  small_disk.set_env = {{"KV_RESTORE_BYTE_BUDGET", "4096"}};
  const std::vector<Case> cases = {
      {"the disk fills while unpacking",
       kvtest::build_zip({{"manifest.json", "{}"},
                          {"kelvarind.db", own_database()},
                          {"images/baru.jpg", "gambar baru"}}),
       small_disk, "Ruang disk tidak cukup untuk memulihkan backup"},
      {"the database fails its migration",
       kvtest::build_zip({{"manifest.json", "{}"},
                          {"kelvarind.db", unmigratable},
                          {"images/baru.jpg", "gambar baru"}}),
       {},
       "database dari backup tidak bisa dipakai ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = server().post("/database/restore", restore_body(c.archive), token());
    // An ASSERT, because without an accepted upload there is no pending file and the checks after
    // the restart would mean nothing.
    ASSERT_EQ(res.status, 200) << res.body;
    restart(c.options);
    const std::string err = server().stderr_text();
    EXPECT_NE(err.find(kWarning + c.text), std::string::npos) << err;
    expect_old_shop();
    // Has to be an ASSERT, as the next lines take the first element of the list.
    ASSERT_EQ(failed_files().size(), 1u);
    // The file set aside is the uploaded archive byte for byte, so a failed restore does not cost
    // the user the backup.
    EXPECT_EQ(read_file(data_dir() / failed_files()[0]), c.archive);
    fs::remove(data_dir() / failed_files()[0]);
    expect_nothing_else();
    // The next start is a plain one.
    restart();
    EXPECT_EQ(server().stderr_text().find("Peringatan"), std::string::npos)
        << server().stderr_text();
    expect_old_shop();
  }
}

}  // namespace bktest
