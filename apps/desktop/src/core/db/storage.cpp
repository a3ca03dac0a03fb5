/*
 * Keeps one shared state per database file name and answers from it whether writes may go on. The
 * state moves once, from writable to one of two failed values, and nothing here moves it back. A
 * failure sets the file's own state first and then the process-wide pointer to the first stopped
 * file. Both are atomics read without a lock, while the registry and each file's marks have a
 * mutex of their own.
 */
#include "core/db/storage.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace kv::db {

namespace {

struct Registry {
  std::mutex mutex;
  // Entries are never erased, so the reference of() returns stays valid after the registry lock is
  // released.
  std::map<std::string, std::unique_ptr<Storage>, std::less<>> files;
};

// Never destroyed: a pool's threads may still look at its file's state while the process
// exits (a detached server outlives the static destructors).
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The first file stopped in this process.
std::atomic<const Storage*> g_first_failed{nullptr};

std::string cause_of(int err) {
  return err != 0 ? std::error_code(err, std::generic_category()).message() : "tidak diketahui";
}

}  // namespace

Storage& Storage::of(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.files.find(name);
  if (found == r.files.end()) {
    found = r.files.emplace(std::string(name), std::make_unique<Storage>(std::string(name))).first;
  }
  return *found->second;
}

void Storage::fail(std::string_view call, int err, std::string_view suffix) {
  // The first failure names the file: its text is every refusal's from now on.
  int expected = kWritable;
  // Only the call that moves the state out of kWritable goes on to report. After a "-shm" failure
  // has set kFileFailed, a later "-wal" one returns here and changes neither text nor log.
  if (!state_.compare_exchange_strong(expected, suffix == "-wal" ? kLogFailed : kFileFailed,
                                      std::memory_order_acq_rel)) {
    return;
  }
  const Storage* none = nullptr;
  g_first_failed.compare_exchange_strong(none, this, std::memory_order_acq_rel);
  const std::string what(call);
  const std::string file = name_ + std::string(suffix);
  std::fprintf(stderr,
               "Penyimpanan gagal: %s pada %s gagal: %s (errno %d); penulisan dan checkpoint "
               "dihentikan sampai program dibuka lagi\n",
               what.c_str(), file.c_str(), cause_of(err).c_str(), err);
  std::fflush(stderr);
}

void Storage::remember_in_doubt(std::vector<std::string> marks) {
  std::lock_guard lock(mutex_);
  for (auto& mark : marks) {
    if (!mark.empty()) in_doubt_.insert(std::move(mark));
  }
}

bool Storage::in_doubt(std::string_view mark) const {
  std::lock_guard lock(mutex_);
  return in_doubt_.find(mark) != in_doubt_.end();
}

Status Storage::writable() const {
  // failed() and failed_text() load the state separately; they agree because a stopped state no
  // longer changes.
  if (failed()) return Error{503, std::string(failed_text())};
  return Ok{};
}

std::string_view Storage::failed_text() const {
  return state_.load(std::memory_order_acquire) == kLogFailed ? kStorageLogFailedText
                                                              : kStorageFailedText;
}

bool Storage::any_failed() {
  return g_first_failed.load(std::memory_order_acquire) != nullptr;
}

std::string_view Storage::any_failed_text() {
  const Storage* first = g_first_failed.load(std::memory_order_acquire);
  return first != nullptr ? first->failed_text() : kStorageFailedText;
}

Error read_failed(int err) {
  return Error{500, std::string(kReadFailedText) + ": " + cause_of(err) + " (errno " +
                        std::to_string(err) + "). Periksa disk, lalu coba lagi."};
}

bool is_disk_error(int code) {
  // Extended codes keep their primary code in the low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xFF gives 10, SQLITE_IOERR. SQLITE_IOERR_NOMEM shares that byte but reports exhausted memory,
  // so the full code is compared to leave it out.
  const int primary = code & 0xFF;
  return (primary == SQLITE_IOERR && code != SQLITE_IOERR_NOMEM) || primary == SQLITE_FULL;
}

}  // namespace kv::db
