// The checkpointer's copies of the write-ahead log into the database file hold back their disk
// writes while a writer syncs its log. A checkpoint writes its pages and then syncs the file:
// that sync, a burst of megabytes of pages, met the commits' syncs on the disk, and under a few
// tills the commits a copy overlapped took three to ten times as long. A connection opened on
// this file system layer writes its database pages back in slices of `kPacedSliceBytes`, each
// only once no commit of the process is in its sync (waiting at most `kPacedWaitAtMost` each,
// so that a writer that never stops still lets the copy on), and then syncs as SQLite asks:
// what is on disk when the sync returns is the same. A slice the disk fails to write back fails
// the write or the sync that asked for it and stops the file (storage.hpp): the kernel tells
// that failure once, and the sync after it would report nothing.
#pragma once

#include <chrono>
#include <cstddef>

namespace kv::db {

inline constexpr std::size_t kPacedSliceBytes = 256 * 1024;
inline constexpr auto kPacedWaitAtMost = std::chrono::milliseconds(20);

// The layer's name for sqlite3_open_v2, registered on the first call.
const char* paced_copy_vfs();

// Held by a writer around its log's sync (the gathered log does so for the pool's writer).
class LogSyncMark {
 public:
  LogSyncMark();
  ~LogSyncMark();
  LogSyncMark(const LogSyncMark&) = delete;
  LogSyncMark& operator=(const LogSyncMark&) = delete;
};

}  // namespace kv::db
