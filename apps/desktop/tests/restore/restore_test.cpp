// The pending database restore, applied by the real server at its start: the data folder and
// the database files are inspected after the server has stopped.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/backup/archive.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/zip.hpp"

namespace fs = std::filesystem;
using kvtest::ZipEntry;

namespace {

// Printed on the server's stderr directly before the reason, so a refusal is matched as this
// prefix plus its message. Runs that must succeed look for the bare word "Peringatan" instead,
// which catches other warnings too.
const std::string kWarning = "Peringatan: restore database tertunda gagal: ";

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up as a failed content comparison. Binary mode keeps archive and database bytes unchanged.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Missing parent folders are created first, because an ofstream does not create them. An existing
// file is replaced, not appended to.
void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs SQL on a database file with the plain engine; with `keep_wal` the connection closes
// without a checkpoint, so the last transaction stays in the write-ahead log only.
void run_sql(const fs::path& db_file, const std::string& sql, bool keep_wal = false) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of quietly making an empty
  // database. The ASSERT leaves run_sql only; the calling test goes on.
  ASSERT_EQ(sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Closing the last connection normally checkpoints the log into the main file and deletes it.
  // This switch must be set before the close to leave the -wal file behind.
  if (keep_wal) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// One setting stands for the whole database: the tests give each shop its own name, so the name
// read here tells which shop now lies at that path.
std::string store_name(const fs::path& db_file) {
  return kvtest::query_file(db_file, "SELECT store_name FROM app_settings WHERE id = 1");
}

// Every regular file below `dir`, as paths relative to it.
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> found;
  std::error_code ec;
  // A folder that does not exist counts as empty, so callers can compare sets without checking for
  // it first.
  if (!fs::exists(dir, ec)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    // Folders themselves are not listed, so an empty one has to be checked separately. The generic
    // form gives forward slashes, as in "sub/b.svg".
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), dir).generic_string());
  }
  return found;
}

// A shop database as the server leaves it, renamed to `name`.
void make_shop(const fs::path& data_dir, const std::string& name) {
  { kvtest::Server server(data_dir); }
  // The inner scope ends the server before the file is opened here. The rename is checkpointed on
  // close because keep_wal stays false. The name is pasted into the SQL, so it must not hold a
  // single quote.
  run_sql(data_dir / "kelvarind.db", "UPDATE app_settings SET store_name = '" + name + "'");
}

// The bytes of a whole, checkpointed shop database named "Toko Pulihan".
const std::string& restored_database() {
  // Built on the first call and shared by the later ones, since making a shop needs a server
  // start. The source folder goes away with the lambda; just the bytes stay.
  static const std::string bytes = [] {
    kvtest::TempDir source;
    make_shop(source.path(), "Toko Pulihan");
    // Only the main file is read below. A log still lying beside it could hold the rename, and the
    // bytes would then be an incomplete shop.
    EXPECT_FALSE(fs::exists(source.path() / "kelvarind.db-wal"));
    return read_file(source.path() / "kelvarind.db");
  }();
  return bytes;
}

void place_pending(const fs::path& data_dir, const std::string& archive) {
  write_file(data_dir / "restore_pending.zip", archive);
}

// The server is stopped before its stderr is read and before the caller looks at the files, so the
// checks do not race with a running server.
std::string start_and_stop(const fs::path& data_dir) {
  kvtest::Server server(data_dir);
  server.stop();
  return server.stderr_text();
}

}  // namespace

TEST(PendingRestore, ArchiveReplacesDatabaseAndPicturesAndKeepsTheOldDatabase) {
  kvtest::TempDir dir;
  const fs::path db = dir.path() / "kelvarind.db";
  make_shop(dir.path(), "Toko Lama");
  write_file(dir.path() / "images" / "own.jpg", "own picture");
  // The shop's last sale of the day, still only in the write-ahead log.
  run_sql(db, "UPDATE app_settings SET store_name = 'Toko Lama Terakhir'", true);
  // Guards the .bak check further down: if the rename were already in the main file, a copy made
  // without the log would pass as well.
  ASSERT_GT(fs::file_size(dir.path() / "kelvarind.db-wal"), 0u);

  // Two entries are pictures to be restored, one of them named with backslashes. The folder entry,
  // the upper-case IMAGES and the images folder nested under "other" must leave nothing behind.
  place_pending(dir.path(), kvtest::build_zip({
                                {"manifest.json", "{\"version\":1}"},
                                {"kelvarind.db", restored_database()},
                                {"images/a.png", "picture a"},
                                {"images\\sub\\b.svg", "<svg/>"},
                                {"images/empty/", ""},
                                {"IMAGES/wrong-case.png", "x"},
                                {"other/images/elsewhere.png", "x"},
                            }));
  std::string err = start_and_stop(dir.path());

  EXPECT_EQ(err.find("Peringatan"), std::string::npos) << err;
  // Nothing of the work is left behind, so the archive is never applied twice.
  std::set<std::string> left;
  // The log and shared-memory files are left out because they belong to SQLite's running state,
  // not to the restore.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name != "kelvarind.db-wal" && name != "kelvarind.db-shm") left.insert(name);
  }
  // Comparing the exact set also catches a leftover pending archive, a work folder or an archive
  // set aside as failed.
  EXPECT_EQ(left, (std::set<std::string>{"kelvarind.db", "kelvarind.db.bak", "images"}));

  EXPECT_EQ(store_name(db), "Toko Pulihan");
  // This name was written to the log alone, so finding it in the copy shows that the log's content
  // was saved with the old database.
  EXPECT_EQ(store_name(dir.path() / "kelvarind.db.bak"), "Toko Lama Terakhir");
  // own.jpg is gone: an archive with pictures replaces the folder's content and does not merge
  // into it.
  EXPECT_EQ(files_below(dir.path() / "images"), (std::set<std::string>{"a.png", "sub/b.svg"}));
  EXPECT_FALSE(fs::exists(dir.path() / "images" / "empty"));
  EXPECT_EQ(read_file(dir.path() / "images" / "sub" / "b.svg"), "<svg/>");
  // The next start keeps the restored data as it is.
  run_sql(db, "UPDATE app_settings SET store_name = 'Toko Pulihan Baru'");
  // No archive is pending now. The new name must survive, and the .bak must still be the shop from
  // before the restore, not a copy taken at this start.
  start_and_stop(dir.path());
  EXPECT_EQ(store_name(db), "Toko Pulihan Baru");
  EXPECT_EQ(store_name(dir.path() / "kelvarind.db.bak"), "Toko Lama Terakhir");
}

TEST(PendingRestore, ArchiveWithoutPicturesOnAFreshFolderKeepsTheImagesAndWritesNoCopy) {
  kvtest::TempDir dir;
  write_file(dir.path() / "images" / "keep.png", "kept");
  // The archive has no images entry, so the picture already there must stay. No database existed
  // before the start either, so there is nothing to keep as .bak.
  place_pending(dir.path(), kvtest::build_zip(
                                {{"manifest.json", "{}"}, {"kelvarind.db", restored_database()}}));
  std::string err = start_and_stop(dir.path());
  EXPECT_EQ(err.find("Peringatan"), std::string::npos) << err;
  EXPECT_EQ(store_name(dir.path() / "kelvarind.db"), "Toko Pulihan");
  EXPECT_EQ(files_below(dir.path() / "images"), (std::set<std::string>{"keep.png"}));
  EXPECT_FALSE(fs::exists(dir.path() / "kelvarind.db.bak"));
  EXPECT_FALSE(fs::exists(dir.path() / "restore_pending.zip"));
  EXPECT_FALSE(fs::exists(dir.path() / "_restore_tmp"));
}

// One shop goes through the cases in turn, so each refusal must leave it exactly as the next case
// expects to find it.
TEST(PendingRestore, RefusedArchivesLeaveTheLiveShopWhole) {
  // Half of the file still begins with a valid SQLite header, so this case is refused only if more
  // than the header is looked at.
  std::string truncated = restored_database().substr(0, restored_database().size() / 2);
  struct Case {
    std::string label;
    std::string archive;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"garbage", "this is not an archive", "File ZIP tidak valid"},
      {"no manifest", kvtest::build_zip({{"kelvarind.db", restored_database()}}),
       "Backup tidak valid: manifest.json tidak ditemukan"},
      {"no database", kvtest::build_zip({{"manifest.json", "{}"}, {"images/a.png", "a"}}),
       "Backup tidak valid: kelvarind.db tidak ditemukan"},
      {"database in a folder",
       kvtest::build_zip({{"manifest.json", "{}"}, {"data/kelvarind.db", restored_database()}}),
       "Backup tidak valid: kelvarind.db tidak ditemukan"},
      {"database climbing out",
       kvtest::build_zip({{"manifest.json", "{}"}, {"../kelvarind.db", restored_database()}}),
       "Backup tidak valid: kelvarind.db tidak ditemukan"},
      {"database in other letter case",
       kvtest::build_zip({{"manifest.json", "{}"}, {"Kelvarind.db", restored_database()}}),
       "Backup tidak valid: kelvarind.db tidak ditemukan"},
      {"not SQLite",
       kvtest::build_zip(
           {{"manifest.json", "{}"}, {"kelvarind.db", "plain text"}, {"images/a.png", "a"}}),
       "Backup tidak valid: kelvarind.db bukan database SQLite yang utuh"},
      {"damaged SQLite", kvtest::build_zip({{"manifest.json", "{}"}, {"kelvarind.db", truncated}}),
       "Backup tidak valid: kelvarind.db bukan database SQLite yang utuh"},
  };

  kvtest::TempDir dir;
  const fs::path db = dir.path() / "kelvarind.db";
  make_shop(dir.path(), "Toko Lama");
  run_sql(db, "UPDATE app_settings SET store_name = 'Toko Lama Terakhir'", true);
  const std::set<std::string> pictures = files_below(dir.path() / "images");
  // Makes the later comparison meaningful: with no pictures at the start, two empty sets would
  // match even if nothing had been protected.
  ASSERT_EQ(pictures.size(), 10u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    place_pending(dir.path(), c.archive);
    std::string err = start_and_stop(dir.path());
    // Prefix and reason are searched as one string, so the right message printed elsewhere or
    // after another prefix does not count.
    EXPECT_NE(err.find(kWarning + c.message), std::string::npos) << err;
    EXPECT_EQ(store_name(db), "Toko Lama Terakhir");
    EXPECT_EQ(kvtest::query_file(db, "SELECT COUNT(*) FROM products"), "10");
    EXPECT_EQ(files_below(dir.path() / "images"), pictures);
    EXPECT_FALSE(fs::exists(dir.path() / "kelvarind.db.bak"));
    EXPECT_FALSE(fs::exists(dir.path() / "_restore_tmp"));
    // The archive is set aside, so the next start does not try it again.
    EXPECT_FALSE(fs::exists(dir.path() / "restore_pending.zip"));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("restore_failed-")) continue;
      ++aside;
      // The name after "restore_failed-" varies, so the file is found by its prefix and recognised
      // by its bytes, which must be those of the upload.
      EXPECT_EQ(read_file(entry.path()), c.archive);
      // Removed so that the next case counts its own archive alone; otherwise the count of 1 would
      // fail from the second case on.
      fs::remove(entry.path());
    }
    EXPECT_EQ(aside, 1);
  }
}

TEST(PendingRestore, UnsafeImageNamesAreSkippedAndNothingLandsOutside) {
  kvtest::TempDir root;
  // The data folder sits one level below the temporary root, so a name climbing two levels from
  // images lands in the root, where the walk over root can see it.
  const fs::path data = root.path() / "data";
  make_shop(data, "Toko Lama");
  // The process id keeps the names apart from files that another run may have left in the shared
  // temporary folder.
  const std::string token = "kvslip" + std::to_string(::getpid());
  std::string archive = kvtest::build_zip({
      {"manifest.json", "{}"},
      {"kelvarind.db", restored_database()},
      {"images/ok.png", "ok"},
      {"images/../" + token + "-1.txt", "x"},
      {"images/../../" + token + "-2.txt", "x"},
      {"images/../../../" + token + "-3.txt", "x"},
      {"images\\..\\..\\" + token + "-4.txt", "x"},
      {"images/sub/../../../" + token + "-5.txt", "x"},
      {"images//tmp/" + token + "-6.txt", "x"},
      {"images/C:/" + token + "-7.txt", "x"},
      {"images/nul\x7f" + token + ".png", "x"},
  });
  // The archive is built with the byte 0x7f as a placeholder, then patched to NUL. A reader that
  // cut the name there would write "images/nul" without the token, which the exact set of pictures
  // below catches.
  archive = kvtest::put_nul_in_name(archive, "images/nul\x7f" + token + ".png", '\x7f');
  place_pending(data, archive);
  std::string err = start_and_stop(data);

  // Unsafe names are passed over one by one: the restore as a whole still succeeds, without a
  // warning.
  EXPECT_EQ(err.find("Peringatan"), std::string::npos) << err;
  EXPECT_EQ(store_name(data / "kelvarind.db"), "Toko Pulihan");
  EXPECT_EQ(files_below(data / "images"), (std::set<std::string>{"ok.png"}));
  for (const std::string& file : files_below(root.path())) {
    EXPECT_EQ(file.find(token), std::string::npos) << file;
  }
  // Entry 3 climbs three levels from images, which is the parent of root and outside the walk
  // above. Entry 6 names /tmp outright, so both places are checked for each number.
  const fs::path tmp = root.path().parent_path();
  for (int i = 1; i <= 7; ++i) {
    EXPECT_FALSE(fs::exists(tmp / (token + "-" + std::to_string(i) + ".txt")));
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / (token + "-" + std::to_string(i) + ".txt")));
  }
}

// Lets a folder be neither changed nor removed, even by the superuser, while it lives.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    // Has to be written before the lock, since nothing can be added afterwards. It also keeps the
    // folder from being empty.
    write_file(dir_ / "held.txt", "held");
    // True only when chattr exits with 0; a missing tool, file system or privilege leaves the
    // folder unlocked, and the test then skips.
    locked_ = std::system(("chattr +i '" + dir_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  // The flag must be off before the temporary folder around it is deleted, also when a test
  // returns early.
  ~ImmutableFolder() { release(); }
  bool locked() const { return locked_; }
  // Clearing locked_ makes a second call do nothing, so releasing by hand and then by the
  // destructor is fine.
  void release() {
    if (locked_) std::system(("chattr -i '" + dir_.string() + "'").c_str());
    locked_ = false;
  }

 private:
  fs::path dir_;
  bool locked_ = false;
};

TEST(PendingRestore, AFailureAfterTheDatabaseSwapPutsTheOldShopBack) {
  kvtest::TempDir dir;
  const fs::path db = dir.path() / "kelvarind.db";
  make_shop(dir.path(), "Toko Lama");
  write_file(dir.path() / "images" / "own.jpg", "own picture");
  const std::set<std::string> pictures = files_below(dir.path() / "images");
  const std::string archive = kvtest::build_zip(
      {{"manifest.json", "{}"}, {"kelvarind.db", restored_database()}, {"images/a.png", "a"}});
  place_pending(dir.path(), archive);
  {
    // A leftover of the picture swap that cannot be cleared makes the restore fail after the
    // database was put in place.
    ImmutableFolder stuck(dir.path() / "images.restore-old");
    // Without the lock the restore would not be made to fail, and the checks below would test
    // nothing. The skip returns from the whole test.
    if (!stuck.locked()) GTEST_SKIP() << "chattr is not available here";
    std::string err = start_and_stop(dir.path());
    EXPECT_NE(err.find(kWarning), std::string::npos) << err;
    EXPECT_EQ(store_name(db), "Toko Lama");
    EXPECT_EQ(files_below(dir.path() / "images"), pictures);
    EXPECT_FALSE(fs::exists(dir.path() / "restore_pending.zip"));
  }
  // A new upload of the same archive applies on a start that can finish it.
  place_pending(dir.path(), archive);
  // The inner scope has ended, so the folder is unlocked but still there with its file. This start
  // must clear it and finish, which the last check confirms.
  std::string err = start_and_stop(dir.path());
  EXPECT_EQ(err.find("Peringatan"), std::string::npos) << err;
  EXPECT_EQ(store_name(db), "Toko Pulihan");
  EXPECT_EQ(store_name(dir.path() / "kelvarind.db.bak"), "Toko Lama");
  EXPECT_EQ(files_below(dir.path() / "images"), (std::set<std::string>{"a.png"}));
  EXPECT_FALSE(fs::exists(dir.path() / "restore_pending.zip"));
  EXPECT_FALSE(fs::exists(dir.path() / "images.restore-old"));
}

TEST(ArchiveHelpers, CopyDirRecursiveCopiesTheTreeAndLeavesLinksAndPipesAlone) {
  kvtest::TempDir dir;
  const fs::path from = dir.path() / "from";
  const fs::path to = dir.path() / "deep" / "to";
  write_file(from / "a.png", "new a");
  write_file(from / "sub" / "b.png", "b");
  fs::create_directories(from / "empty");
  write_file(dir.path() / "outside.txt", "secret");
  fs::create_symlink(dir.path() / "outside.txt", from / "link.txt");
  // Opening a pipe for reading waits for a writer, so a copy that treated it as a file would hang
  // here.
  ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
  write_file(to / "a.png", "old a");
  write_file(to / "other.png", "stays");

  ASSERT_TRUE(kv::backup::copy_dir_recursive(from, to));
  // The target is merged into: a.png is overwritten, other.png stays although the source lacks it.
  EXPECT_EQ(files_below(to), (std::set<std::string>{"a.png", "other.png", "sub/b.png"}));
  EXPECT_EQ(read_file(to / "a.png"), "new a");
  EXPECT_TRUE(fs::is_directory(to / "empty"));
  // symlink_status looks at the entry itself. Following the link would report a copied but
  // dangling link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "pipe")));

  // A missing source must come back as an error naming the path, not as an empty copy that
  // succeeded.
  auto missing = kv::backup::copy_dir_recursive(dir.path() / "nothing", to);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("nothing"), std::string::npos);
}
