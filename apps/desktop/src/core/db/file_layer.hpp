// What the program's file system layers over SQLite's own share. A file of a layer is a record
// of the layer's that begins with this `File`; the base layer's file lives in the space right
// after the record, and every method the layer does not change passes straight to it. Files a
// layer does not take are the base layer's own, opened into the same space.
#pragma once

#include <sqlite3.h>

#include <cstddef>

namespace kv::db::layer {

struct File {
  sqlite3_file base;   // the layer's methods
  sqlite3_file* real;  // the base layer's file
};

// The base layer's methods of `file`, a file of a layer.
const sqlite3_io_methods& real(sqlite3_file* file);

// Opens `name` on the base layer for a record of `record_bytes`; the record gets `methods` once
// the base file is open. The caller sets its own fields before.
int open(const char* name, sqlite3_file* file, std::size_t record_bytes, int flags, int* out_flags,
         const sqlite3_io_methods* methods);

// Methods that pass every call on; a layer starts from them and replaces what it changes.
sqlite3_io_methods passing_methods();

// Registers, once, a layer named `name` whose files are records of `record_bytes` opened by
// `open`; everything else of the layer is the base layer's.
void register_layer(sqlite3_vfs& vfs, const char* name, std::size_t record_bytes,
                    int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*));

// SQLite's default layer, which every layer of the program lies over.
sqlite3_vfs* base();

}  // namespace kv::db::layer
