#include "core/db/file_layer.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>

#include "core/db/storage.hpp"

namespace kv::db::layer {

namespace {

constexpr std::size_t aligned(std::size_t bytes) {
  return (bytes + 7) & ~std::size_t{7};
}

sqlite3_file* under(sqlite3_file* file) {
  return reinterpret_cast<File*>(file)->real;
}

File* record(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}

bool stopped(sqlite3_file* f) {
  const Storage* storage = record(f)->storage;
  return storage != nullptr && storage->failed();
}

bool is_log(sqlite3_file* f) {
  return record(f)->storage != nullptr && !record(f)->database;
}

thread_local unsigned long t_log_syncs = 0;
thread_local int t_read_errno = 0;

// The errno the base layer kept for its last failure on `f` (0 when it kept none).
int last_errno(sqlite3_file* f) {
  int err = 0;
  if (real(f).xFileControl(under(f), SQLITE_FCNTL_LAST_ERRNO, &err) != SQLITE_OK) err = 0;
  return err;
}

// The base layer's answer `rc` to `call`; a failure on the database file or its log stops the
// file, with the errno the base layer kept (SQLite's unix layer keeps none for a full disk).
int checked(sqlite3_file* f, const char* call, int rc) {
  if (rc == SQLITE_OK || record(f)->storage == nullptr) return rc;
  int err = last_errno(f);
  if (err == 0 && (rc & 0xFF) == SQLITE_FULL) err = ENOSPC;
  failed(f, call, err);
  return rc;
}

int pass_close(sqlite3_file* f) {
  return real(f).xClose(under(f));
}
int pass_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f).xFileSize(under(f), size);
}
// In the log's mode only the last connection to close takes the database file's exclusive lock:
// to copy the log back and delete it.
int pass_lock(sqlite3_file* f, int level) {
  if (level == SQLITE_LOCK_EXCLUSIVE && record(f)->database && stopped(f)) return SQLITE_BUSY;
  return real(f).xLock(under(f), level);
}
int pass_unlock(sqlite3_file* f, int level) {
  return real(f).xUnlock(under(f), level);
}
int pass_check_reserved(sqlite3_file* f, int* out) {
  return real(f).xCheckReservedLock(under(f), out);
}
int pass_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f).xFileControl(under(f), op, arg);
}
int pass_sector_size(sqlite3_file* f) {
  return real(f).xSectorSize(under(f));
}
int pass_device(sqlite3_file* f) {
  return real(f).xDeviceCharacteristics(under(f));
}
// Mapping a region of the index grows its file (a write per page) and opening it truncates it:
// a disk error of either stops the database file as the log's would.
int pass_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (real(f).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  const int rc = real(f).xShmMap(under(f), region, size, extend, out);
  const int err = errno;
  if (rc != SQLITE_OK && record(f)->storage != nullptr && is_disk_error(rc)) {
    record(f)->storage->fail(std::string("shm map (") + sqlite3_errstr(rc) + ")", err, "-shm");
  }
  return rc;
}
int pass_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  if (real(f).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real(f).xShmLock(under(f), offset, n, flags);
}
void pass_shm_barrier(sqlite3_file* f) {
  if (real(f).iVersion >= 2) real(f).xShmBarrier(under(f));
}
int pass_shm_unmap(sqlite3_file* f, int remove) {
  if (real(f).iVersion < 2) return SQLITE_OK;
  return real(f).xShmUnmap(under(f), remove);
}
int pass_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (real(f).iVersion < 3) return SQLITE_OK;
  return real(f).xFetch(under(f), offset, amount, out);
}
int pass_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  if (real(f).iVersion < 3) return SQLITE_OK;
  return real(f).xUnfetch(under(f), offset, page);
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return base()->xDelete(base(), name, sync_dir);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base()->xAccess(base(), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base()->xFullPathname(base(), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  return base()->xDlOpen(base(), name);
}
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  base()->xDlError(base(), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return base()->xDlSym(base(), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) {
  base()->xDlClose(base(), handle);
}
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return base()->xRandomness(base(), size, out);
}
int vfs_sleep(sqlite3_vfs*, int micros) {
  return base()->xSleep(base(), micros);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
  return base()->xCurrentTime(base(), out);
}
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return base()->xGetLastError(base(), size, out);
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return base()->xCurrentTimeInt64(base(), out);
}

int guarded_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  return open_guarded(name, file, flags, out_flags);
}

sqlite3_vfs g_guarded;

}  // namespace

// SQLite's unix layer answers EIO (and ERANGE, ENXIO) on a read as a damaged file system, which
// reaches the caller as "database disk image is malformed": a disk that failed a read would read
// as a damaged shop and invite a restore from an older backup. It is the read error it is.
int read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  const int rc = real(f).xRead(under(f), out, amount, offset);
  if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) return rc;
  t_read_errno = last_errno(f);
  return rc == SQLITE_IOERR_CORRUPTFS ? SQLITE_IOERR_READ : rc;
}

int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (stopped(f)) return SQLITE_IOERR_WRITE;
  return checked(f, "write", real(f).xWrite(under(f), data, amount, offset));
}

int truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (stopped(f)) return SQLITE_IOERR_TRUNCATE;
  return checked(f, "truncate", real(f).xTruncate(under(f), size));
}

// The log's sync goes on once the file is stopped: a commit whose frames reached the log before
// the stop is made durable and answered so. Refused, its frames would stay in the log unsynced,
// and the next start would find a document that was answered as refused.
int sync(sqlite3_file* f, int flags) {
  if (stopped(f) && record(f)->database) return SQLITE_IOERR_FSYNC;
  if (is_log(f)) ++t_log_syncs;
  return checked(f, "sync", real(f).xSync(under(f), flags));
}

void failed(sqlite3_file* f, const char* call, int err) {
  if (record(f)->storage != nullptr) record(f)->storage->fail(call, err, is_log(f) ? "-wal" : "");
}

unsigned long log_syncs() {
  return t_log_syncs;
}

// A stopped log takes no write: the frames held back never reach it, and the commit is refused.
void log_sync_begins(sqlite3_file* log) {
  if (!stopped(log)) ++t_log_syncs;
}

int last_read_errno() {
  return t_read_errno;
}

const sqlite3_io_methods& real(sqlite3_file* file) {
  return *under(file)->pMethods;
}

sqlite3_vfs* base() {
  static sqlite3_vfs* const found = sqlite3_vfs_find(nullptr);
  return found;
}

int open(const char* name, sqlite3_file* file, std::size_t record_bytes, int flags, int* out_flags,
         const sqlite3_io_methods* methods) {
  File* f = record(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + aligned(record_bytes));
  f->real->pMethods = nullptr;
  f->storage = nullptr;
  f->database = false;
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
    f->storage = &Storage::of(name);
    f->database = true;
  } else if (name != nullptr && (flags & SQLITE_OPEN_WAL) != 0) {
    // SQLite names the log after its database file.
    std::string_view log(name);
    if (log.ends_with("-wal")) log.remove_suffix(4);
    f->storage = &Storage::of(log);
  }
  const int rc = base()->xOpen(base(), name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return rc;
  }
  f->base.pMethods = methods;
  return SQLITE_OK;
}

sqlite3_io_methods passing_methods() {
  return {3,
          pass_close,
          read,
          write,
          truncate,
          sync,
          pass_file_size,
          pass_lock,
          pass_unlock,
          pass_check_reserved,
          pass_file_control,
          pass_sector_size,
          pass_device,
          pass_shm_map,
          pass_shm_lock,
          pass_shm_barrier,
          pass_shm_unmap,
          pass_fetch,
          pass_unfetch};
}

void register_layer(sqlite3_vfs& vfs, const char* name, std::size_t record_bytes,
                    int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*)) {
  sqlite3_vfs* under = base();
  vfs = sqlite3_vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(aligned(record_bytes)) + under->szOsFile;
  vfs.mxPathname = under->mxPathname;
  vfs.zName = name;
  vfs.xOpen = open;
  vfs.xDelete = vfs_delete;
  vfs.xAccess = vfs_access;
  vfs.xFullPathname = vfs_full_pathname;
  vfs.xDlOpen = vfs_dl_open;
  vfs.xDlError = vfs_dl_error;
  vfs.xDlSym = vfs_dl_sym;
  vfs.xDlClose = vfs_dl_close;
  vfs.xRandomness = vfs_randomness;
  vfs.xSleep = vfs_sleep;
  vfs.xCurrentTime = vfs_current_time;
  vfs.xGetLastError = vfs_last_error;
  vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  sqlite3_vfs_register(&vfs, 0);
}

int open_guarded(const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if (name == nullptr || (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) == 0) {
    return base()->xOpen(base(), name, file, flags, out_flags);
  }
  static const sqlite3_io_methods methods = passing_methods();
  return open(name, file, sizeof(File), flags, out_flags, &methods);
}

const char* guarded_vfs() {
  static constexpr char kName[] = "kv-guarded";
  static std::once_flag once;
  std::call_once(once, [] { register_layer(g_guarded, kName, sizeof(File), guarded_open); });
  return kName;
}

}  // namespace kv::db::layer
