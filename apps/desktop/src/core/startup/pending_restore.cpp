#include "core/startup/pending_restore.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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
// archive keeps the database from before the restore instead of the one restored last time.
constexpr const char* kBackupMarkName = "kelvarind.db.bak.restore-id";
constexpr const char* kNewDatabaseSuffix = ".restore-new";
constexpr const char* kOldImagesName = "images.restore-old";
constexpr const char* kNewImagesName = "images.restore-new";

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
std::string archive_fingerprint(std::string_view bytes, const fs::path& pending) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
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
  text += std::to_string(bytes.size());
  text += ' ';
  text += std::to_string(ec ? 0 : when.time_since_epoch().count());
  return text;
}

// The path below the images folder that the rest of an "images/" entry name stands for, or
// none when the name is unsafe (rooted, a drive, a ".." step, a NUL byte) or names no file.
std::optional<fs::path> image_relative_path(std::string_view rest) {
  if (rest.empty() || rest.find('\0') != std::string_view::npos) return std::nullopt;
  if (rest.front() == '/') return std::nullopt;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    return std::nullopt;  // a drive
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  fs::path relative = fs::path(std::string(rest)).lexically_normal();
  if (relative.is_absolute() || relative.has_root_path()) return std::nullopt;
  if (relative.empty() || relative == "." || relative.filename().empty()) return std::nullopt;
  return relative;
}

bool lies_inside(const fs::path& base, const fs::path& target) {
  fs::path b = base.lexically_normal();
  fs::path t = target.lexically_normal();
  auto bi = b.begin();
  auto ti = t.begin();
  for (; bi != b.end(); ++bi, ++ti) {
    if (bi->empty()) continue;  // the empty last element of a path that ends with '/'
    if (ti == t.end() || *ti != *bi) return false;
  }
  return ti != t.end();
}

struct Extracted {
  bool database = false;
  bool images = false;
};

Result<Extracted> extract_archive(const backup::ZipReader& archive, const fs::path& work) {
  Extracted found;
  const fs::path images_root = work / "images";
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto name = archive.entry_name(i);
    if (!name) return std::move(name).error();
    if (*name == backup::kDatabaseEntry) {
      KV_TRY(backup::extract_entry_to_file(archive, i, work / backup::kDatabaseEntry, true));
      found.database = true;
      continue;
    }
    if (!name->starts_with(backup::kImagesPrefix) || name->ends_with('/')) continue;
    auto relative =
        image_relative_path(std::string_view(*name).substr(backup::kImagesPrefix.size()));
    if (!relative) continue;
    fs::path target = images_root / *relative;
    if (!lies_inside(images_root, target)) continue;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fs_error(target.parent_path(), ec);
    KV_TRY(backup::extract_entry_to_file(archive, i, target, false));
    found.images = true;
  }
  return found;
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

// Puts the archive's database in place of the live one.
//
// kelvarind.db.bak receives the live database first, unless the live file is the very file an
// earlier attempt of this same archive moved in: then the kept copy already holds the database
// from before the restore and must stay. The mark written before the rename records which
// archive and which file that would be.
Status swap_database(const fs::path& data_dir, const fs::path& restored, const fs::path& db_path,
                     const std::string& fingerprint) {
  const fs::path fresh = db_path.string() + kNewDatabaseSuffix;
  const fs::path mark = data_dir / kBackupMarkName;
  KV_TRY(backup::copy_regular_file(restored, fresh, true));

  bool kept_already = false;
  if (exists_no_follow(mark)) {
    auto recorded = backup::read_regular_file(mark);
    kept_already = recorded && *recorded == fingerprint + "\n" + file_identity(db_path);
  }
  if (!kept_already && exists_no_follow(db_path)) {
    const fs::path bak = db_path.string() + ".bak";
    const fs::path copy = bak.string() + ".tmp";
    KV_TRY(backup::copy_regular_file(db_path, copy, true));
    std::error_code ec;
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
  std::error_code ec;
  fs::rename(fresh, db_path, ec);
  if (ec) return fs_error(db_path, ec);
  return backup::sync_dir(data_dir);
}

// The restored folder, complete, takes the place of the live one by renames; the old folder is
// put back when the new one cannot be moved in.
Status swap_images(const fs::path& data_dir, const fs::path& restored, const fs::path& images) {
  const fs::path old = data_dir / kOldImagesName;
  const fs::path incoming = data_dir / kNewImagesName;
  std::error_code ec;
  for (const fs::path& leftover : {old, incoming}) {
    fs::remove_all(leftover, ec);
    if (ec) return fs_error(leftover, ec);
  }
  fs::rename(restored, incoming, ec);
  if (ec) KV_TRY(backup::copy_dir_recursive(restored, incoming));  // another file system
  bool had_images = exists_no_follow(images);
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
  fs::remove_all(old, ec);
  if (ec) warn("folder gambar lama tidak bisa dihapus: " + fs_error(old, ec).message);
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

}  // namespace

Status apply_pending_restore() {
  auto pending = backup::pending_restore_path();
  if (!pending) return std::move(pending).error();
  {
    std::error_code ec;
    auto status = fs::status(*pending, ec);
    if (ec || !fs::exists(status)) return Ok{};
  }
  auto bytes = backup::read_regular_file(*pending);
  if (!bytes) return std::move(bytes).error();
  KV_TRY(backup::validate_backup_zip(*bytes));
  auto archive = backup::ZipReader::open(*bytes);
  if (!archive) return std::move(archive).error();

  auto db_path = db::db_file_path();
  if (!db_path) return std::move(db_path).error();
  auto images = db::images_dir();
  if (!images) return std::move(images).error();
  const fs::path data_dir = db_path->parent_path();
  const fs::path work = data_dir / kWorkFolder;
  {
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec) return fs_error(work, ec);
    fs::create_directories(work, ec);
    if (ec) return fs_error(work, ec);
  }

  auto extracted = extract_archive(*archive, work);
  if (!extracted) return std::move(extracted).error();
  if (!extracted->database) return internal_error("kelvarind.db tidak ditemukan dalam backup");
  const fs::path restored_db = work / backup::kDatabaseEntry;
  KV_TRY(backup::check_backup_database(restored_db));

  // Nothing live has changed up to here.
  KV_TRY(checkpoint_live_database(*db_path));
  KV_TRY(swap_database(data_dir, restored_db, *db_path, archive_fingerprint(*bytes, *pending)));
  if (extracted->images) KV_TRY(swap_images(data_dir, work / "images", *images));
  KV_TRY(retire_pending(*pending));

  std::error_code ec;
  fs::remove(data_dir / kBackupMarkName, ec);
  fs::remove_all(work, ec);
  if (ec) warn("folder " + std::string(kWorkFolder) + " tidak bisa dihapus: " + ec.message());
  return Ok{};
}

}  // namespace kv::startup
