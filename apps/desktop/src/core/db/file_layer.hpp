// What the program's file system layers over SQLite's own share. A file of a layer is a record
// of the layer's that begins with this `File`; the base layer's file lives in the space right
// after the record, and every method the layer does not change passes straight to it.
// Every layer guards the database file, its write-ahead log and its shared-memory index
// (storage.hpp): a write, truncation or sync of the database file or the log that the base
// layer fails, or a mapping of the index that fails with a disk error, stops the file, and once
// it is stopped no write or truncation of the file or the log, nor sync of the file, reaches the
// base layer (the call fails), nor does the exclusive lock with which the last connection to
// close copies the log back and deletes it. The log's sync still does: a commit whose frames
// were written before the stop ends durable rather than half there. A read the disk fails is an
// I/O error, never "malformed" (SQLite's unix layer answers EIO so). Files a layer does not take
// are guarded files of their own (open_guarded).
#pragma once

#include <sqlite3.h>

#include <cstddef>

namespace kv::db {
class Storage;
}

namespace kv::db::layer {

struct File {
  sqlite3_file base;   // the layer's methods
  sqlite3_file* real;  // the base layer's file
  Storage* storage;    // the database's state for the database file or its log; else null
  bool database;       // the database file itself (else its log, when `storage` is set)
};

// The base layer's methods of `file`, a file of a layer.
const sqlite3_io_methods& real(sqlite3_file* file);

// Opens `name` on the base layer for a record of `record_bytes`; the record gets `methods` once
// the base file is open. The caller sets its own fields before.
int open(const char* name, sqlite3_file* file, std::size_t record_bytes, int flags, int* out_flags,
         const sqlite3_io_methods* methods);

// Methods that pass every call on, guarded as above; a layer starts from them and replaces
// what it changes.
sqlite3_io_methods passing_methods();

// The base layer's read, write, truncation and sync of `file`, guarded as above: a layer's own
// methods reach the base layer through these.
int read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset);
int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
int truncate(sqlite3_file* file, sqlite3_int64 size);
int sync(sqlite3_file* file, int flags);
// A failure of the database file or its log that the layer met itself (`call`, with its errno):
// stops the file.
void failed(sqlite3_file* file, const char* call, int err);

// A commit whose log sync began may be whole in the log even when it fails: its outcome is in
// doubt. Counted per thread (SQLite commits on the caller's thread): the log syncs begun here,
// the writes of a sync's last frames included (`log_sync_begins`, for a layer that holds frames
// back until the sync) and the syncs that reach the base layer.
unsigned long log_syncs();
void log_sync_begins(sqlite3_file* log);
// The errno of this thread's last failed read of a guarded file (0 when none is known).
int last_read_errno();

// Opens a file a layer does not take: the database file and its log as guarded files with the
// passing methods, anything else as the base layer's own.
int open_guarded(const char* name, sqlite3_file* file, int flags, int* out_flags);

// The layer of every connection that needs no other: its database file and log are guarded.
const char* guarded_vfs();

// Registers, once, a layer named `name` whose files are records of `record_bytes` opened by
// `open`; everything else of the layer is the base layer's.
void register_layer(sqlite3_vfs& vfs, const char* name, std::size_t record_bytes,
                    int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*));

// SQLite's default layer, which every layer of the program lies over.
sqlite3_vfs* base();

}  // namespace kv::db::layer
