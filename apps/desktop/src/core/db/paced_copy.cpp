#include "core/db/paced_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "core/db/file_layer.hpp"

namespace kv::db {

namespace {

constexpr char kName[] = "kv-paced-copy";

// The syncs of writers' logs under way in the process.
struct Syncs {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

Syncs& syncs() {
  static Syncs s;
  return s;
}

void wait_for_quiet_log() {
  Syncs& s = syncs();
  std::unique_lock lock(s.mutex);
  s.ended.wait_for(lock, kPacedWaitAtMost, [&] { return s.running == 0; });
}

// The database file of a copying connection.
struct PacedFile {
  layer::File file;
  int fd;  // the base file's descriptor, for the write-back; -1 when it could not be had
  sqlite3_int64 low, high;  // the span of the pages written since the last slice
  std::size_t pending;      // their bytes
};

// The descriptor of the base layer's file. A descriptor of our own would not do: closing any
// descriptor of a file drops every lock the process holds on it, and SQLite keeps its own open
// until no connection of the process holds one. SQLite's unix file record begins with its
// methods, its layer, its lock record and then the descriptor; it is taken only when it is this
// very file.
int base_descriptor(sqlite3_file* real, const char* name) {
  struct UnixFileHead {
    const void* methods;
    const void* vfs;
    const void* inode;
    int fd;
  };
  if (!std::string_view(layer::base()->zName).starts_with("unix")) return -1;
  const int fd = reinterpret_cast<const UnixFileHead*>(real)->fd;
  struct stat opened {};
  struct stat named {};
  if (fd < 0 || fstat(fd, &opened) != 0 || stat(name, &named) != 0) return -1;
  if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return -1;
  }
  return fd;
}

sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

PacedFile* paced_of(sqlite3_file* file) {
  return reinterpret_cast<PacedFile*>(file);
}

// Writes back what was written since the last slice, once no log is in its sync. Its failure
// is the database file's and goes up with the write or sync that asked for it: the kernel counts
// the pages it failed to write as written, so the sync after it would not hear of it.
bool write_back(sqlite3_file* file) {
  PacedFile* f = paced_of(file);
  if (f->pending == 0) return true;
  wait_for_quiet_log();
  f->pending = 0;
  if (f->fd < 0) return true;
  if (sync_file_range(
          f->fd, f->low, f->high - f->low,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0) {
    return true;
  }
  layer::failed(file, "sync_file_range", errno);
  return false;
}

int paced_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  PacedFile* f = paced_of(file);
  if (const int rc = layer::write(file, data, amount, offset); rc != SQLITE_OK) return rc;
  const sqlite3_int64 end = offset + amount;
  f->low = f->pending == 0 ? offset : std::min(f->low, offset);
  f->high = f->pending == 0 ? end : std::max(f->high, end);
  f->pending += static_cast<std::size_t>(amount);
  if (f->pending >= kPacedSliceBytes && !write_back(file)) return SQLITE_IOERR_WRITE;
  return SQLITE_OK;
}

int paced_sync(sqlite3_file* file, int flags) {
  if (!write_back(file)) return SQLITE_IOERR_FSYNC;
  wait_for_quiet_log();
  return layer::sync(file, flags);
}

// The database file gets this layer; its log is guarded, every other file the base's own.
int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || name == nullptr) {
    return layer::open_guarded(name, file, flags, out_flags);
  }
  PacedFile* f = paced_of(file);
  f->fd = -1;
  f->low = f->high = 0;
  f->pending = 0;
  const int rc = layer::open(name, file, sizeof(PacedFile), flags, out_flags, &g_methods);
  if (rc == SQLITE_OK) f->fd = base_descriptor(f->file.real, name);
  return rc;
}

}  // namespace

LogSyncMark::LogSyncMark() {
  Syncs& s = syncs();
  std::lock_guard lock(s.mutex);
  ++s.running;
}

LogSyncMark::~LogSyncMark() {
  Syncs& s = syncs();
  {
    std::lock_guard lock(s.mutex);
    --s.running;
  }
  s.ended.notify_all();
}

const char* paced_copy_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_methods = layer::passing_methods();
    g_methods.xWrite = paced_write;
    g_methods.xSync = paced_sync;
    layer::register_layer(g_vfs, kName, sizeof(PacedFile), vfs_open);
  });
  return kName;
}

}  // namespace kv::db
