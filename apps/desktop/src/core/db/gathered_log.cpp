#include "core/db/gathered_log.hpp"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace kv::db {

namespace {

constexpr char kName[] = "kv-gathered-log";
// The base layer writes at most 128 KB in one call.
constexpr int kGatherBytes = 124 * 1024;

// A log file of this layer: the file underneath lives in the space right after this record.
struct LogFile {
  sqlite3_file base;  // this layer's methods
  sqlite3_file* real;
  sqlite3_int64 start;  // where the gathered bytes belong in the file
  int size;             // bytes gathered
  char* bytes;          // kGatherBytes, taken on the first gathered write
};

constexpr int kRealOffset = (sizeof(LogFile) + 7) & ~7;

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

LogFile* log_of(sqlite3_file* file) {
  return reinterpret_cast<LogFile*>(file);
}

const sqlite3_io_methods& real_methods(LogFile* f) {
  return *f->real->pMethods;
}

// Writes what is gathered. A failure drops it: it belongs to the transaction being written, which
// fails with the error.
int flush(LogFile* f) {
  if (f->size == 0) return SQLITE_OK;
  const int rc = real_methods(f).xWrite(f->real, f->bytes, f->size, f->start);
  f->size = 0;
  return rc;
}

int log_close(sqlite3_file* file) {
  LogFile* f = log_of(file);
  (void)flush(f);
  sqlite3_free(f->bytes);
  f->bytes = nullptr;
  return real_methods(f).xClose(f->real);
}

int log_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(file);
  if (f->size > 0 && offset < f->start + f->size && offset + amount > f->start) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return real_methods(f).xRead(f->real, out, amount, offset);
}

// Appends right after what is gathered join it; any other write first writes what is gathered,
// so the file sees every write in SQLite's order.
int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(file);
  const bool follows = f->size > 0 && offset == f->start + f->size;
  if (!follows || f->size + amount > kGatherBytes) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (f->bytes == nullptr && amount <= kGatherBytes) {
    f->bytes = static_cast<char*>(sqlite3_malloc(kGatherBytes));
  }
  if (f->bytes == nullptr || amount > kGatherBytes) {
    return real_methods(f).xWrite(f->real, data, amount, offset);
  }
  if (f->size == 0) f->start = offset;
  std::memcpy(f->bytes + f->size, data, static_cast<std::size_t>(amount));
  f->size += amount;
  return SQLITE_OK;
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* f = log_of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xTruncate(f->real, size);
}

int log_sync(sqlite3_file* file, int flags) {
  LogFile* f = log_of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xSync(f->real, flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  LogFile* f = log_of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xFileSize(f->real, size);
}

int log_lock(sqlite3_file* file, int level) {
  LogFile* f = log_of(file);
  return real_methods(f).xLock(f->real, level);
}

int log_unlock(sqlite3_file* file, int level) {
  LogFile* f = log_of(file);
  return real_methods(f).xUnlock(f->real, level);
}

int log_check_reserved(sqlite3_file* file, int* out) {
  LogFile* f = log_of(file);
  return real_methods(f).xCheckReservedLock(f->real, out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  LogFile* f = log_of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xFileControl(f->real, op, arg);
}

int log_sector_size(sqlite3_file* file) {
  LogFile* f = log_of(file);
  return real_methods(f).xSectorSize(f->real);
}

int log_device(sqlite3_file* file) {
  LogFile* f = log_of(file);
  return real_methods(f).xDeviceCharacteristics(f->real);
}

int log_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  LogFile* f = log_of(file);
  if (real_methods(f).iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return real_methods(f).xShmMap(f->real, region, size, extend, out);
}

int log_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  LogFile* f = log_of(file);
  if (real_methods(f).iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return real_methods(f).xShmLock(f->real, offset, n, flags);
}

void log_shm_barrier(sqlite3_file* file) {
  LogFile* f = log_of(file);
  if (real_methods(f).iVersion >= 2) real_methods(f).xShmBarrier(f->real);
}

int log_shm_unmap(sqlite3_file* file, int remove) {
  LogFile* f = log_of(file);
  if (real_methods(f).iVersion < 2) return SQLITE_OK;
  return real_methods(f).xShmUnmap(f->real, remove);
}

int log_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  LogFile* f = log_of(file);
  *out = nullptr;
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  if (real_methods(f).iVersion < 3) return SQLITE_OK;
  return real_methods(f).xFetch(f->real, offset, amount, out);
}

int log_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  LogFile* f = log_of(file);
  if (real_methods(f).iVersion < 3) return SQLITE_OK;
  return real_methods(f).xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods kLogMethods = {
    3,
    log_close,
    log_read,
    log_write,
    log_truncate,
    log_sync,
    log_file_size,
    log_lock,
    log_unlock,
    log_check_reserved,
    log_file_control,
    log_sector_size,
    log_device,
    log_shm_map,
    log_shm_lock,
    log_shm_barrier,
    log_shm_unmap,
    log_fetch,
    log_unfetch,
};

// The log gets this layer; every other file is the base's own, opened into the same space.
int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & SQLITE_OPEN_WAL) == 0) return g_base->xOpen(g_base, name, file, flags, out_flags);
  LogFile* f = log_of(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->real->pMethods = nullptr;
  f->start = 0;
  f->size = 0;
  f->bytes = nullptr;
  const int rc = g_base->xOpen(g_base, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return rc;
  }
  f->base.pMethods = &kLogMethods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_base->xDelete(g_base, name, sync_dir);
}

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}

void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  return g_base->xDlOpen(g_base, name);
}

void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  g_base->xDlError(g_base, size, out);
}

void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_base->xDlSym(g_base, handle, symbol);
}

void vfs_dl_close(sqlite3_vfs*, void* handle) {
  g_base->xDlClose(g_base, handle);
}

int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return g_base->xRandomness(g_base, size, out);
}

int vfs_sleep(sqlite3_vfs*, int micros) {
  return g_base->xSleep(g_base, micros);
}

int vfs_current_time(sqlite3_vfs*, double* out) {
  return g_base->xCurrentTime(g_base, out);
}

int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return g_base->xGetLastError(g_base, size, out);
}

int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_base->xCurrentTimeInt64(g_base, out);
}

}  // namespace

const char* gathered_log_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = kRealOffset + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = kName;
    g_vfs.xOpen = vfs_open;
    g_vfs.xDelete = vfs_delete;
    g_vfs.xAccess = vfs_access;
    g_vfs.xFullPathname = vfs_full_pathname;
    g_vfs.xDlOpen = vfs_dl_open;
    g_vfs.xDlError = vfs_dl_error;
    g_vfs.xDlSym = vfs_dl_sym;
    g_vfs.xDlClose = vfs_dl_close;
    g_vfs.xRandomness = vfs_randomness;
    g_vfs.xSleep = vfs_sleep;
    g_vfs.xCurrentTime = vfs_current_time;
    g_vfs.xGetLastError = vfs_last_error;
    g_vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    sqlite3_vfs_register(&g_vfs, 0);
  });
  return kName;
}

}  // namespace kv::db
