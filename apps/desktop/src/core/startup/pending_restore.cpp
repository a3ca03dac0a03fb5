#include "core/startup/pending_restore.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "core/backup/archive.hpp"
#include "core/backup/zip_reader.hpp"
#include "core/db/data_dir.hpp"

namespace kv::startup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkFolder = "_restore_tmp";
// Names which archive the kept copy kelvarind.db.bak was made for, so that a retry of the same
// archive (after a start that ended before the restored shop was confirmed) keeps the database
// from before the restore instead of the one restored last time.
constexpr const char* kBackupMarkName = "kelvarind.db.bak.restore-id";
constexpr const char* kNewDatabaseSuffix = ".restore-new";
constexpr const char* kOldImagesName = "images.restore-old";
constexpr const char* kNewImagesName = "images.restore-new";
// Scratch files of backups, upload checks and uploads that a crash may have left.
constexpr std::string_view kScratchStems[] = {"kelvarind.db.backup-", "_restore_check-",
                                              "_restore_upload-"};
// Test hook: caps the bytes that unpacking may write, to play a disk that fills up meanwhile.
constexpr const char* kByteBudgetVariable = "KV_RESTORE_BYTE_BUDGET";

Error errno_error(const fs::path& path) {
  return internal_error(path.string() + ": " + std::strerror(errno));
}

Error fs_error(const fs::path& path, const std::error_code& ec) {
  return internal_error(path.string() + ": " + ec.message());
}

void warn(const std::string& text) {
  std::fprintf(stderr, "Peringatan: %s\n", text.c_str());
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Status write_small_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(path);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  if (!written) return errno_error(path);
  return Ok{};
}

// Ties a kept copy to one pending archive: its content, size and modification time (a new
// upload of the same bytes is a new restore).
Result<std::string> archive_fingerprint(const fs::path& pending) {
  int fd = ::open(pending.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(pending);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::array<char, 64 * 1024> buffer;
  std::uint64_t size = 0;
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  if (failed) return errno_error(pending);
  std::string text;
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    text += hex;
  }
  std::error_code ec;
  auto when = fs::last_write_time(pending, ec);
  // Appended piece by piece: "literal" + temporary trips a false -Wrestrict in Release builds.
  text += ' ';
  text += std::to_string(size);
  text += ' ';
  text += std::to_string(ec ? 0 : when.time_since_epoch().count());
  return text;
}

// Unpacks what the plan names into the work folder, taking every byte from `budget`.
Status extract_archive(const backup::ZipReader& archive, const backup::ArchivePlan& plan,
                       const fs::path& work, std::uint64_t& budget) {
  const fs::path images_root = work / "images";
  KV_TRY(backup::extract_entry_to_file(archive, plan.database, work / backup::kDatabaseEntry, true,
                                       &budget));
  for (const backup::PlannedImage& image : plan.images) {
    fs::path target = images_root / image.relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fs_error(target.parent_path(), ec);
    KV_TRY(backup::extract_entry_to_file(archive, image.index, target, false, &budget));
  }
  return Ok{};
}

struct SqliteHandle {
  sqlite3* db = nullptr;
  ~SqliteHandle() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

Result<std::uintmax_t> size_or_zero(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return std::uintmax_t{0};
  auto size = fs::file_size(file, ec);
  if (ec) return fs_error(file, ec);
  return size;
}

// Moves every committed transaction of the live database out of its write-ahead log into the
// database file, so that the kept copy holds them and the log can go. A log that still holds
// data afterwards stops the restore: it is never deleted.
Status checkpoint_live_database(const fs::path& db_path) {
  const std::string busy = "database sedang dipakai";
  std::string failure;
  if (exists_no_follow(db_path)) {
    SqliteHandle handle;
    if (sqlite3_open_v2(db_path.c_str(), &handle.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      failure = sqlite3_errmsg(handle.db);
    } else {
      sqlite3_busy_timeout(handle.db, 5000);
      sqlite3_stmt* stmt = nullptr;
      int rc = sqlite3_prepare_v2(handle.db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
      bool blocked = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) != 0;
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) failure = sqlite3_errmsg(handle.db);
      int code = sqlite3_errcode(handle.db) & 0xFF;
      sqlite3_finalize(stmt);
      if (blocked || code == SQLITE_BUSY || code == SQLITE_LOCKED) return internal_error(busy);
    }
  }
  const fs::path wal = db_path.string() + "-wal";
  auto left = size_or_zero(wal);
  if (!left) return std::move(left).error();
  if (*left > 0) {
    std::string text = wal.filename().string() + " masih berisi transaksi yang belum tersimpan";
    if (!failure.empty()) text += " (" + failure + ")";
    return internal_error(text);
  }
  return Ok{};
}

std::string file_identity(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return "-";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Puts the archive's database in place of the live one; `had_database` tells whether
// kelvarind.db.bak now holds the database from before the restore.
//
// kelvarind.db.bak receives the live database first, unless the live file is the very file an
// earlier attempt of this same archive moved in: then the kept copy already holds the database
// from before the restore and must stay. The mark written before the rename records which
// archive and which file that would be.
Status swap_database(const fs::path& data_dir, const fs::path& restored, const fs::path& db_path,
                     const std::string& fingerprint, bool& had_database) {
  const fs::path fresh = db_path.string() + kNewDatabaseSuffix;
  const fs::path mark = data_dir / kBackupMarkName;
  const fs::path bak = db_path.string() + ".bak";
  std::error_code ec;
  fs::rename(restored, fresh, ec);
  if (ec) KV_TRY(backup::copy_regular_file(restored, fresh, true));

  bool kept_already = false;
  if (exists_no_follow(mark)) {
    auto recorded = backup::read_regular_file(mark);
    kept_already = recorded && *recorded == fingerprint + "\n" + file_identity(db_path);
  }
  had_database = kept_already ? exists_no_follow(bak) : exists_no_follow(db_path);
  if (!kept_already && exists_no_follow(db_path)) {
    const fs::path copy = bak.string() + ".tmp";
    KV_TRY(backup::copy_regular_file(db_path, copy, true));
    fs::rename(copy, bak, ec);
    if (ec) return fs_error(bak, ec);
  }
  KV_TRY(write_small_file(mark, fingerprint + "\n" + file_identity(fresh)));
  KV_TRY(backup::sync_dir(data_dir));

  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path side = db_path.string() + suffix;
    auto size = size_or_zero(side);
    if (!size) return std::move(size).error();
    if (*size > 0 && std::string_view(suffix) == "-wal") {
      return internal_error(side.filename().string() +
                            " masih berisi transaksi yang belum tersimpan");
    }
    std::error_code ec;
    fs::remove(side, ec);
    if (ec) return fs_error(side, ec);
  }
  fs::rename(fresh, db_path, ec);
  if (ec) return fs_error(db_path, ec);
  return backup::sync_dir(data_dir);
}

// The restored folder, complete, takes the place of the live one by renames; the old folder
// waits as images.restore-old until the restored shop has opened, and is put back at once when
// the new one cannot be moved in.
Status swap_images(const fs::path& data_dir, const fs::path& restored, const fs::path& images,
                   bool& had_images) {
  const fs::path old = data_dir / kOldImagesName;
  const fs::path incoming = data_dir / kNewImagesName;
  std::error_code ec;
  for (const fs::path& leftover : {old, incoming}) {
    fs::remove_all(leftover, ec);
    if (ec) return fs_error(leftover, ec);
  }
  fs::rename(restored, incoming, ec);
  if (ec) KV_TRY(backup::copy_dir_recursive(restored, incoming));  // another file system
  had_images = exists_no_follow(images);
  if (had_images) {
    fs::rename(images, old, ec);
    if (ec) return fs_error(images, ec);
  }
  fs::rename(incoming, images, ec);
  if (ec) {
    Error failed = fs_error(images, ec);
    if (had_images) fs::rename(old, images, ec);
    return failed;
  }
  (void)backup::sync_dir(data_dir);
  return Ok{};
}

// The pending archive must never be applied twice: removed, else moved aside.
Status retire_pending(const fs::path& pending) {
  std::error_code ec;
  fs::remove(pending, ec);
  if (!ec) return Ok{};
  Error removal = fs_error(pending, ec);
  fs::rename(pending, pending.string() + ".applied", ec);
  if (!ec) return Ok{};
  return internal_error("restore sudah diterapkan, tetapi " + removal.message);
}

// A pending file that failed is kept for the owner to look at, out of the way of the next
// start: restore_failed-<local date and time>.zip, else it is removed.
void move_aside(const fs::path& pending) {
  if (!exists_no_follow(pending)) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  fs::path aside = pending.parent_path() / ("restore_failed-" + std::string(stamp) + ".zip");
  std::error_code ec;
  for (int n = 2; exists_no_follow(aside) && n < 100; ++n) {
    aside = pending.parent_path() /
            ("restore_failed-" + std::string(stamp) + "-" + std::to_string(n) + ".zip");
  }
  fs::rename(pending, aside, ec);
  if (ec) fs::remove(pending, ec);
  if (ec) warn(fs_error(pending, ec).message);
}

void remove_scratch_leftovers(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    for (std::string_view stem : kScratchStems) {
      if (name.starts_with(stem)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
  }
}

// What unpacking may write: the free space less the margin and the kept copy of the live
// database, or less when the test hook says so.
Result<std::uint64_t> unpack_budget(const fs::path& data_dir, std::uint64_t live_size) {
  auto writable = backup::writable_bytes(data_dir);
  if (!writable) return writable;
  std::uint64_t budget = *writable > live_size ? *writable - live_size : 0;
  if (const char* cap = std::getenv(kByteBudgetVariable); cap != nullptr && *cap != '\0') {
    budget = std::min<std::uint64_t>(budget, std::strtoull(cap, nullptr, 10));
  }
  return budget;
}

}  // namespace

Status PendingRestore::apply() {
  auto pending = backup::pending_restore_path();
  if (!pending) return std::move(pending).error();
  remove_scratch_leftovers(pending->parent_path());
  {
    // Nothing pending: the folder is the database start's to make (and to fail on).
    std::error_code ec;
    auto status = fs::status(*pending, ec);
    if (ec || !fs::exists(status)) return Ok{};
  }
  auto db_path = db::db_file_path();
  if (!db_path) return std::move(db_path).error();
  auto images = db::images_dir();
  if (!images) return std::move(images).error();
  pending_ = *pending;
  db_path_ = *db_path;
  images_ = *images;
  data_dir_ = db_path_.parent_path();
  Status outcome = apply_archive(pending_);
  if (outcome) return outcome;
  // Whatever failed, the live shop is as it was before: the work goes and the archive is not
  // tried again.
  if (applied_) {
    if (auto back = put_back(); !back) warn(back.error().message);
    applied_ = false;
  }
  std::error_code ec;
  fs::remove_all(data_dir_ / kWorkFolder, ec);
  move_aside(pending_);
  return outcome;
}

Status PendingRestore::apply_archive(const fs::path& pending) {
  auto archive = backup::ZipReader::open(pending);
  if (!archive) return internal_error(std::string(backup::kInvalidZipText));
  auto plan = backup::plan_archive(*archive);
  if (!plan) return std::move(plan).error();
  auto live_size = size_or_zero(db_path_);
  if (!live_size) return std::move(live_size).error();
  KV_TRY(backup::check_free_space(data_dir_, plan->unpacked_bytes + *live_size));
  auto budget = unpack_budget(data_dir_, *live_size);
  if (!budget) return std::move(budget).error();

  const fs::path work = data_dir_ / kWorkFolder;
  {
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) return fs_error(work, ec);
    fs::create_directories(work, ec);
    if (ec) return fs_error(work, ec);
  }
  KV_TRY(extract_archive(*archive, *plan, work, *budget));
  const fs::path restored_db = work / backup::kDatabaseEntry;
  KV_TRY(backup::check_backup_database(restored_db));
  auto fingerprint = archive_fingerprint(pending);
  if (!fingerprint) return std::move(fingerprint).error();

  // Nothing live has changed up to here.
  KV_TRY(checkpoint_live_database(db_path_));
  KV_TRY(swap_database(data_dir_, restored_db, db_path_, *fingerprint, had_database_));
  applied_ = true;
  if (!plan->images.empty()) {
    KV_TRY(swap_images(data_dir_, work / "images", images_, had_images_));
    images_swapped_ = true;
  }
  return Ok{};
}

Status PendingRestore::put_back() {
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_path_.string() + suffix, ec);
  if (had_database_) {
    const fs::path back = db_path_.string() + kNewDatabaseSuffix;
    KV_TRY(backup::copy_regular_file(db_path_.string() + ".bak", back, true));
    fs::rename(back, db_path_, ec);
    if (ec) return fs_error(db_path_, ec);
  } else {
    fs::remove(db_path_, ec);
    if (ec) return fs_error(db_path_, ec);
  }
  if (images_swapped_) {
    fs::remove_all(images_, ec);
    if (ec) return fs_error(images_, ec);
    if (had_images_) {
      fs::rename(data_dir_ / kOldImagesName, images_, ec);
      if (ec) return fs_error(images_, ec);
    }
  }
  fs::remove(data_dir_ / kBackupMarkName, ec);
  (void)backup::sync_dir(data_dir_);
  return Ok{};
}

Status PendingRestore::confirm() {
  if (!applied_) return Ok{};
  applied_ = false;
  std::error_code ec;
  fs::remove_all(data_dir_ / kOldImagesName, ec);
  if (ec)
    warn("folder gambar lama tidak bisa dihapus: " +
         fs_error(data_dir_ / kOldImagesName, ec).message);
  KV_TRY(retire_pending(pending_));
  fs::remove(data_dir_ / kBackupMarkName, ec);
  fs::remove_all(data_dir_ / kWorkFolder, ec);
  if (ec) warn("folder " + std::string(kWorkFolder) + " tidak bisa dihapus: " + ec.message());
  return Ok{};
}

Status PendingRestore::undo() {
  if (!applied_) return Ok{};
  applied_ = false;
  Status back = put_back();
  std::error_code ec;
  fs::remove_all(data_dir_ / kWorkFolder, ec);
  move_aside(pending_);
  return back;
}

}  // namespace kv::startup
