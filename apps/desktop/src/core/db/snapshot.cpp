#include "core/db/snapshot.hpp"

#include <sqlite3.h>

namespace kv::db {

namespace {

Error sqlite_error(sqlite3* db, int rc) {
  return Error{500, engine_error_text(db ? sqlite3_extended_errcode(db) : rc,
                                      db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))};
}

struct Handle {
  sqlite3* db = nullptr;
  ~Handle() { sqlite3_close_v2(db); }
};

}  // namespace

Status copy_database(Connection& source, const std::filesystem::path& target) {
  Handle dest;
  int rc = sqlite3_open_v2(target.c_str(), &dest.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  if (rc != SQLITE_OK) return sqlite_error(dest.db, rc);
  // A scratch file: nothing to roll back to and nothing to keep through a crash.
  rc = sqlite3_exec(dest.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr,
                    nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(dest.db, rc);

  sqlite3_backup* backup = sqlite3_backup_init(dest.db, "main", source.raw(), "main");
  if (backup == nullptr) return sqlite_error(dest.db, sqlite3_errcode(dest.db));
  // All pages in one step: one read snapshot of the source, so the copy is never a mix of two
  // states. A source lock held for a moment (a checkpoint, a recovery) is waited out.
  for (int attempt = 0;; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 100) {
      sqlite3_sleep(50);
      continue;
    }
    break;
  }
  int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return sqlite_error(dest.db, rc);
  if (finished != SQLITE_OK) return sqlite_error(dest.db, finished);
  return Ok{};
}

}  // namespace kv::db
