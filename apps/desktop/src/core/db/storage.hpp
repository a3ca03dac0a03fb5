// What the disk has done to a database file of this process. On Linux a failed write-back is
// reported once, to the next sync of each open descriptor, and the kernel then counts those
// pages as written: a later checkpoint that syncs without an error can leave the file without
// pages that only the write-ahead log still holds, and the log, once copied, starts over. So the
// first write, truncation or sync of the database file that fails, or a checkpoint that fails
// with an I/O error, stops the file for the rest of the process: no more writes, no more
// checkpoints, the log never started over nor deleted at the close (the program's file layers
// refuse all of it, file_layer.hpp). Reads go on. The next start replays the intact log and
// copies it back from its first frame before it takes a write (checkpoint_log_at_start).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::db {

// The answer to every write once the file is stopped.
inline constexpr std::string_view kStorageFailedText =
    "Penyimpanan gagal menulis ke disk. Data aman di log; tutup program, periksa disk, lalu "
    "buka lagi.";

class Storage {
 public:
  // The state of the database file SQLite names `name` (its full path), kept for the life of
  // the process; one shared state for files without a name (in memory, temporary).
  static Storage& of(std::string_view name);

  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Stops the file: `call` failed on it with `err` (an errno, 0 when none is known). The first
  // failure is written to the standard error stream with the file and the errno.
  void fail(std::string_view call, int err);
  // Ok while the file takes writes; 503 with kStorageFailedText once it is stopped.
  Status writable() const;
  // Whether any database file of this process is stopped (GET /health tells it).
  static bool any_failed();
  const std::string& name() const { return name_; }

  explicit Storage(std::string name) : name_(std::move(name)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

 private:
  const std::string name_;
  std::atomic<bool> failed_{false};
};

// An SQLite result code (primary or extended) that says the disk failed a read or a write.
bool is_disk_error(int code);

}  // namespace kv::db
