#include "core/backup/archive.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "core/backup/zip_reader.hpp"
#include "core/db/data_dir.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

namespace {

Error errno_error(const fs::path& path) {
  return internal_error(path.string() + ": " + std::strerror(errno));
}

Error fs_error(const fs::path& path, const std::error_code& ec) {
  return internal_error(path.string() + ": " + ec.message());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

struct SqliteHandle {
  sqlite3* db = nullptr;
  ~SqliteHandle() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

// The text of PRAGMA quick_check: "ok" for a sound database.
std::string quick_check(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  std::string answer;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (!answer.empty()) answer += "; ";
    answer += text ? reinterpret_cast<const char*>(text) : "";
  }
  if (rc != SQLITE_DONE) answer = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return answer;
}

std::string with_template(const fs::path& dir, std::string_view stem) {
  return (dir / (std::string(stem) + "XXXXXX")).string();
}

}  // namespace

ScratchPath::~ScratchPath() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<ScratchPath> make_scratch_file(const fs::path& dir, std::string_view stem) {
  std::string name = with_template(dir, stem);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno_error(name);
  ::close(fd);
  return ScratchPath(name);
}

Result<ScratchPath> make_scratch_dir(const fs::path& dir, std::string_view stem) {
  std::string name = with_template(dir, stem);
  if (::mkdtemp(name.data()) == nullptr) return errno_error(name);
  return ScratchPath(name);
}

Result<std::string> read_regular_file(const fs::path& path) {
  // Non-blocking so that a named pipe cannot hang the open.
  Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno_error(path);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno_error(path);
  if (!S_ISREG(info.st_mode)) return internal_error(path.string() + ": bukan file biasa");
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() + 64 * 1024);
    ssize_t n = ::read(in.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto scratch = make_scratch_file(target.parent_path(), target.filename().string() + ".");
  if (!scratch) return std::move(scratch).error();
  Fd out(::open(scratch->path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (out.get() < 0) return errno_error(scratch->path());
  if (!write_all(out.get(), bytes.data(), bytes.size()) || ::fsync(out.get()) != 0 ||
      !out.close()) {
    return errno_error(scratch->path());
  }
  std::error_code ec;
  fs::rename(scratch->path(), target, ec);
  if (ec) return fs_error(target, ec);
  scratch->release();
  return sync_dir(target.parent_path());
}

Result<fs::path> pending_restore_path() {
  auto dir = db::app_data_dir();
  if (!dir) return dir;
  return *dir / kPendingRestoreName;
}

Status validate_backup_zip(std::string_view bytes) {
  auto archive = ZipReader::open(bytes);
  if (!archive) return bad_request(std::string(kInvalidZipText));
  bool has_manifest = false;
  bool has_database = false;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto name = archive->entry_name(i);
    if (!name) return bad_request(name.error().message);
    has_manifest = has_manifest || *name == kManifestEntry;
    has_database = has_database || *name == kDatabaseEntry;
  }
  if (!has_manifest) return bad_request(std::string(kNoManifestText));
  if (!has_database) return bad_request(std::string(kNoDatabaseText));
  return Ok{};
}

Status check_backup_database(const fs::path& file) {
  const std::string bad(kUnsoundDatabaseText);
  {
    std::ifstream in(file, std::ios::binary);
    std::string head(kSqliteHeader.size(), '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size())) || head != kSqliteHeader) {
      return internal_error(bad);
    }
  }
  SqliteHandle handle;
  if (sqlite3_open_v2(file.c_str(), &handle.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return internal_error(bad + " (" + sqlite3_errmsg(handle.db) + ")");
  }
  std::string answer = quick_check(handle.db);
  if (answer != "ok") return internal_error(bad + " (" + answer + ")");
  return Ok{};
}

Status extract_entry_to_file(const ZipReader& archive, std::uint64_t index, const fs::path& target,
                             bool sync) {
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno_error(target);
  KV_TRY(archive.read_entry(index, [&](std::string_view chunk) -> Status {
    if (!write_all(out.get(), chunk.data(), chunk.size())) return errno_error(target);
    return Ok{};
  }));
  if (sync && ::fsync(out.get()) != 0) return errno_error(target);
  if (!out.close()) return errno_error(target);
  return Ok{};
}

Status verify_backup_archive(std::string_view bytes, const fs::path& scratch_parent) {
  KV_TRY(validate_backup_zip(bytes));
  auto archive = ZipReader::open(bytes);
  if (!archive) return bad_request(std::string(kInvalidZipText));
  // The start-up takes the last database entry of the archive.
  std::uint64_t database = 0;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto name = archive->entry_name(i);
    if (!name) return std::move(name).error();
    if (*name == kDatabaseEntry) database = i;
  }
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    if (i == database) continue;
    KV_TRY(archive->read_entry(i, [](std::string_view) -> Status { return Ok{}; }));
  }
  auto scratch = make_scratch_dir(scratch_parent, "_restore_check-");
  if (!scratch) return std::move(scratch).error();
  const fs::path file = scratch->path() / kDatabaseEntry;
  KV_TRY(extract_entry_to_file(*archive, database, file, false));
  return check_backup_database(file);
}

Status copy_regular_file(const fs::path& from, const fs::path& to, bool sync) {
  // Non-blocking so that a named pipe cannot hang the open; only regular files are copied.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno_error(from);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno_error(from);
  if (!S_ISREG(info.st_mode)) return internal_error(from.string() + ": bukan file biasa");
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno_error(to);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(from);
    }
    if (n == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) return errno_error(to);
  }
  if (sync && ::fsync(out.get()) != 0) return errno_error(to);
  if (!out.close()) return errno_error(to);
  return Ok{};
}

Status sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error(dir);
  if (::fsync(fd.get()) != 0) return errno_error(dir);
  return Ok{};
}

Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fs_error(to, ec);
  fs::directory_iterator it(from, ec);
  if (ec) return fs_error(from, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fs_error(from, ec);
    const fs::path& source = it->path();
    fs::file_status kind = it->symlink_status(ec);
    if (ec) return fs_error(source, ec);
    fs::path target = to / source.filename();
    if (fs::is_directory(kind)) {
      KV_TRY(copy_dir_recursive(source, target));
    } else if (fs::is_regular_file(kind)) {
      KV_TRY(copy_regular_file(source, target, false));
    }  // links, pipes and devices are left alone
  }
  if (ec) return fs_error(from, ec);
  return Ok{};
}

}  // namespace kv::backup
