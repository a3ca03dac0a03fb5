#include "core/db/gathered_log.hpp"

#include <cstring>
#include <mutex>

#include "core/db/file_layer.hpp"
#include "core/db/paced_copy.hpp"

namespace kv::db {

namespace {

constexpr char kName[] = "kv-gathered-log";
// The base layer writes at most 128 KB in one call.
constexpr int kGatherBytes = 124 * 1024;

// A log file of this layer.
struct LogFile {
  layer::File file;
  sqlite3_int64 start;  // where the gathered bytes belong in the file
  int size;             // bytes gathered
  char* bytes;          // kGatherBytes, taken on the first gathered write
};

sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

LogFile* log_of(sqlite3_file* file) {
  return reinterpret_cast<LogFile*>(file);
}

// Writes what is gathered. A failure drops it: it belongs to the transaction being written, which
// fails with the error.
int flush(sqlite3_file* file) {
  LogFile* f = log_of(file);
  if (f->size == 0) return SQLITE_OK;
  const int rc = layer::write(file, f->bytes, f->size, f->start);
  f->size = 0;
  return rc;
}

// Closed, the file is written first: a failure of that write is the close's.
int log_close(sqlite3_file* file) {
  LogFile* f = log_of(file);
  const int flushed = flush(file);
  sqlite3_free(f->bytes);
  f->bytes = nullptr;
  const int closed = layer::real(file).xClose(f->file.real);
  return flushed != SQLITE_OK ? flushed : closed;
}

int log_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(file);
  if (f->size > 0 && offset < f->start + f->size && offset + amount > f->start) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  return layer::read(file, out, amount, offset);
}

// Appends right after what is gathered join it; any other write first writes what is gathered,
// so the file sees every write in SQLite's order.
int log_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* f = log_of(file);
  const bool follows = f->size > 0 && offset == f->start + f->size;
  if (!follows || f->size + amount > kGatherBytes) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  if (f->bytes == nullptr && amount <= kGatherBytes) {
    f->bytes = static_cast<char*>(sqlite3_malloc(kGatherBytes));
  }
  if (f->bytes == nullptr || amount > kGatherBytes) return layer::write(file, data, amount, offset);
  if (f->size == 0) f->start = offset;
  std::memcpy(f->bytes + f->size, data, static_cast<std::size_t>(amount));
  f->size += amount;
  return SQLITE_OK;
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return layer::truncate(file, size);
}

// The commit's sync: the checkpointer's copy holds back its writes meanwhile. From the write of
// what is gathered on, the commit's frames may reach the log whole (a write that fails may
// still have written a part), so a failure leaves the commit in doubt.
int log_sync(sqlite3_file* file, int flags) {
  const LogSyncMark mark;
  layer::log_sync_begins(file);
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return layer::sync(file, flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return layer::real(file).xFileSize(log_of(file)->file.real, size);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return layer::real(file).xFileControl(log_of(file)->file.real, op, arg);
}

int log_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  static const sqlite3_io_methods passing = layer::passing_methods();
  return passing.xFetch(file, offset, amount, out);
}

// The log gets this layer; the database file is guarded, every other file the base's own.
int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if ((flags & SQLITE_OPEN_WAL) == 0) return layer::open_guarded(name, file, flags, out_flags);
  LogFile* f = log_of(file);
  f->start = 0;
  f->size = 0;
  f->bytes = nullptr;
  return layer::open(name, file, sizeof(LogFile), flags, out_flags, &g_methods);
}

}  // namespace

const char* gathered_log_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_methods = layer::passing_methods();
    g_methods.xClose = log_close;
    g_methods.xRead = log_read;
    g_methods.xWrite = log_write;
    g_methods.xTruncate = log_truncate;
    g_methods.xSync = log_sync;
    g_methods.xFileSize = log_file_size;
    g_methods.xFileControl = log_file_control;
    g_methods.xFetch = log_fetch;
    layer::register_layer(g_vfs, kName, sizeof(LogFile), vfs_open);
  });
  return kName;
}

}  // namespace kv::db
