// The pool's writer writes its write-ahead log in large pieces. SQLite hands a commit's pages
// to the log file one write call per frame header and one per page, then syncs; a sale of
// eighty pages cost 160 system calls before its sync. A connection opened on this file system
// layer gathers the log's appends in memory and writes them in pieces of up to 124 KB, at the
// latest before the commit's sync, so what is on disk when the sync returns is the same.
// Any other use of the file (a read, its size, a truncation, a write elsewhere) writes what is
// gathered first, so the file always reads as SQLite wrote it.
// Only for a connection that syncs every commit (synchronous FULL, SQLite's default): other
// connections read a commit's pages from the file as soon as it is committed.
#pragma once

namespace kv::db {

// The layer's name for sqlite3_open_v2, registered on the first call.
const char* gathered_log_vfs();

}  // namespace kv::db
