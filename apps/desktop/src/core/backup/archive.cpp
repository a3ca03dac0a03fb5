#include "core/backup/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

}  // namespace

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
