// What the disk has done to a database file of this process. On Linux a failed write-back is
// reported once, to the next sync of each open descriptor, and the kernel then counts those
// pages as written: a later checkpoint that syncs without an error can leave the file without
// pages that only the write-ahead log still holds, and the log, once copied, starts over. A log
// whose sync failed may hold a commit the program was told had failed, and the next commit
// writes over it only if the program goes on. So the first write, truncation or sync of the
// database file or its log that fails, a failed mapping of its shared-memory index, or a
// checkpoint that fails with an I/O error, stops the file for the rest of the process: no more
// writes, no more checkpoints, the log never started over nor deleted at the close (the
// program's file layers refuse all of it, file_layer.hpp). Reads go on. The next start replays
// the intact log and copies it back from its first frame before it takes a write
// (checkpoint_log_at_start).
// A commit that fails once its log's sync began is in doubt: its frames may be whole in the log,
// and the next start may find it or not. Its documents are answered so (kInDoubtText, or their
// area's own words), never as refused, and the marks their writers gave them are kept here for
// the rest of the process, so that a document sent again is answered in doubt too.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace kv::db {

// The answer to every write once the file is stopped by a failure of the database file (or of
// its index): what was saved is whole in the log, which is no longer copied.
inline constexpr std::string_view kStorageFailedText =
    "Penyimpanan gagal menulis ke disk. Data aman di log; tutup program, periksa disk, lalu "
    "buka lagi.";

// The same answer once the log itself failed: what it held before was synced, so what was saved
// is kept, but not in a log that takes writes.
inline constexpr std::string_view kStorageLogFailedText =
    "Penyimpanan gagal menulis log database ke disk. Data yang sudah tersimpan tetap aman; tutup "
    "program, periksa disk, lalu buka lagi.";

// The answer to a document whose commit is in doubt (an area may word it for its own documents).
inline constexpr std::string_view kInDoubtText =
    "Penyimpanan gagal menulis ke disk; data ini mungkin sudah tersimpan. Periksa datanya "
    "setelah program dibuka lagi sebelum mengulang.";

// The database's answer to a commit in doubt (before an area words it).
inline bool is_in_doubt(const Error& error) {
  return error.status == 503 && error.message == kInDoubtText;
}

// How a failed read of the database file or its log begins; the cause and the errno follow. A
// disk that fails a read is no damaged shop (SQLite would call it "malformed").
inline constexpr std::string_view kReadFailedText = "Gagal membaca database dari disk";

// 500: the read failed with `err` (an errno, 0 when none is known).
Error read_failed(int err);

class Storage {
 public:
  // The state of the database file SQLite names `name` (its full path), kept for the life of
  // the process; one shared state for files without a name (in memory, temporary).
  static Storage& of(std::string_view name);

  bool failed() const { return state_.load(std::memory_order_acquire) != kWritable; }
  // Stops the file: `call` failed with `err` (an errno, 0 when none is known) on the database
  // file, or on the file named after it with `suffix` ("-wal", "-shm"). The first failure is
  // written to the standard error stream with the file, the call and the errno.
  void fail(std::string_view call, int err, std::string_view suffix = {});
  // Ok while the file takes writes; once it is stopped, 503 with the text of what failed first
  // (failed_text).
  Status writable() const;
  // kStorageLogFailedText when the log failed first, else kStorageFailedText.
  std::string_view failed_text() const;
  // Whether any database file of this process is stopped (GET /health tells it), and the text
  // of the first one stopped.
  static bool any_failed();
  static std::string_view any_failed_text();
  const std::string& name() const { return name_; }

  // The documents of a commit in doubt, by their writers' marks (empty ones are not kept).
  void remember_in_doubt(std::vector<std::string> marks);
  // Whether a document of that mark was in a commit in doubt in this process.
  bool in_doubt(std::string_view mark) const;

  explicit Storage(std::string name) : name_(std::move(name)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

 private:
  const std::string name_;
  // Whether the file takes writes, else what failed first: the file (or its index), or its log.
  enum State : int { kWritable, kFileFailed, kLogFailed };
  std::atomic<int> state_{kWritable};
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> in_doubt_;
};

// An SQLite result code (primary or extended) that says the disk failed a read or a write.
bool is_disk_error(int code);

}  // namespace kv::db
