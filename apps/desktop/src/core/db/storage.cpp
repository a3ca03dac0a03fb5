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
  std::map<std::string, std::unique_ptr<Storage>, std::less<>> files;
};

// Never destroyed: a pool's threads may still look at its file's state while the process
// exits (a detached server outlives the static destructors).
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<bool> g_any_failed{false};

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

void Storage::fail(std::string_view call, int err) {
  if (failed_.exchange(true, std::memory_order_acq_rel)) return;
  g_any_failed.store(true, std::memory_order_release);
  const std::string what(call);
  const std::string cause =
      err != 0 ? std::error_code(err, std::generic_category()).message() : "tidak diketahui";
  std::fprintf(stderr,
               "Penyimpanan gagal: %s pada %s gagal: %s (errno %d); penulisan dan checkpoint "
               "dihentikan sampai program dibuka lagi\n",
               what.c_str(), name_.c_str(), cause.c_str(), err);
  std::fflush(stderr);
}

Status Storage::writable() const {
  if (failed()) return Error{503, std::string(kStorageFailedText)};
  return Ok{};
}

bool Storage::any_failed() {
  return g_any_failed.load(std::memory_order_acquire);
}

bool is_disk_error(int code) {
  const int primary = code & 0xFF;
  return (primary == SQLITE_IOERR && code != SQLITE_IOERR_NOMEM) || primary == SQLITE_FULL;
}

}  // namespace kv::db
