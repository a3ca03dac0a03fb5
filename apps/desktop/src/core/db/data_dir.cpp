/*
 * Picks the per-user data folder, makes it and its subfolder on demand, and holds it against a
 * second process. The path is worked out again on each call, so the lock, the database file and
 * the pictures share one folder only while the override and the environment stay the same. One
 * mutex guards the override, another the list of folders already locked; failures come back as
 * results.
 */
#include "core/db/data_dir.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/util/os_text.hpp"

namespace kv::db {

namespace fs = std::filesystem;

namespace {

std::mutex override_mutex;
std::optional<fs::path> override_dir;

// A folder that already exists is no error; `ec` is set when the path cannot be made or names
// something other than a folder.
Result<fs::path> ensure_dir(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return internal_error(error_code_text(ec));
  return dir;
}

// Folders this process holds; their descriptors stay open until it ends.
std::mutex held_mutex;
std::vector<fs::path> held_dirs;

}  // namespace

std::string data_dir_in_use_text(const fs::path& dir) {
  return "Kelvarind lain sedang berjalan dengan folder data " + dir.string() +
         ". Program ini tidak dibuka agar data toko tetap aman; pakai program yang sudah "
         "berjalan, atau tutup program itu dulu.";
}

std::string data_dir_without_locks_text(const fs::path& dir, const std::string& cause) {
  return "Folder data " + dir.string() + " ada di sistem berkas yang tidak bisa mengunci file (" +
         cause +
         "), jadi Kelvarind tidak bisa memastikan hanya satu program yang memakai data toko. "
         "Pakai folder data di disk lokal PC ini (atur XDG_DATA_HOME, atau --data-dir untuk "
         "kelvarind-server), lalu buka lagi.";
}

Status lock_data_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  std::lock_guard lock(held_mutex);
  // Looked up before the flock because a second open of the same folder has a lock of its own: the
  // kernel would answer EWOULDBLOCK against this very process.
  for (const auto& held : held_dirs) {
    if (held == *dir) return Ok{};
  }
  auto made = ensure_dir(*dir);
  if (!made) return std::move(made).error();
  // flock, not fcntl: a process drops its fcntl locks on a file whenever it closes any
  // descriptor of that file, as SQLite does with the folder after a sync.
  const int fd = ::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return internal_error(made->string() + ": " + errno_text(errno));
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Kept before close, which may overwrite errno; the branches below choose the status from it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Error{kDataDirInUseStatus, data_dir_in_use_text(*dir)};
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS) {
      return Error{kDataDirNoLocksStatus, data_dir_without_locks_text(*dir, errno_text(error))};
    }
    return internal_error(made->string() + ": " + errno_text(error));
  }
  // The descriptor is never closed: the lock lasts as long as the process.
  held_dirs.push_back(*dir);
  return Ok{};
}

void set_data_dir_override(const fs::path& dir) {
  std::lock_guard lock(override_mutex);
  override_dir = dir;
}

Result<fs::path> app_data_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (override_dir) return *override_dir;
  }
  // A relative or empty value is passed over: XDG_DATA_HOME=data with HOME=/home/a gives
  // /home/a/.local/share/Kelvarind.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return fs::path(xdg) / "Kelvarind";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share" / "Kelvarind";
  }
  // Reached when HOME is unset or empty. The entry lies in static storage that a later call may
  // overwrite, so its home is copied into a path at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir) / ".local" / "share" / "Kelvarind";
  }
  return internal_error(kNoDataDirText);
}

Result<fs::path> db_file_path() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  auto made = ensure_dir(*dir);
  if (!made) return made;
  return *made / "kelvarind.db";
}

Result<fs::path> images_dir() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return ensure_dir(*dir / "images");
}

}  // namespace kv::db
