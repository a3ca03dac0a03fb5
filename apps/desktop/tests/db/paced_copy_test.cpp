// The checkpointer's copies through the paced layer: the database file alone holds every
// committed page once a copy has run to the log's end, also while a writer's sync holds the copy
// back the whole time (it waits for the sync, at most a bounded time per slice, and goes on).
#include "core/db/paced_copy.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/gathered_log.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace {

struct Handle {
  sqlite3* db = nullptr;
  Handle(const std::string& file, const char* vfs) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
              SQLITE_OK);
  }
  ~Handle() { sqlite3_close(db); }
  int exec(const std::string& sql) const {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
};

TEST(PacedCopy, TheDatabaseFileAloneHoldsWhatTheCopyReached) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a writer's sync under way throughout" : "no sync under way");
    kvtest::TempDir dir;
    const std::string file = (dir.path() / "shop.db").string();
    Handle writer(file, kv::db::gathered_log_vfs());
    ASSERT_EQ(writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                          "CREATE TABLE doc (id INTEGER PRIMARY KEY, body BLOB)"),
              SQLITE_OK);
    // About 4 MB of pages over several commits: sixteen slices and more.
    for (int commit = 0; commit < 8; ++commit) {
      ASSERT_EQ(writer.exec("INSERT INTO doc (body) SELECT randomblob(3500) FROM "
                            "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 150) SELECT i FROM n)"),
                SQLITE_OK);
    }
    Handle copier(file, kv::db::paced_copy_vfs());
    // A connection opens the log with its first read.
    ASSERT_EQ(copier.exec("SELECT count(*) FROM sqlite_schema"), SQLITE_OK);
    std::optional<kv::db::LogSyncMark> mark;
    if (held) mark.emplace();
    const auto started = std::chrono::steady_clock::now();
    int frames = -1;
    int copied = -1;
    ASSERT_EQ(
        sqlite3_wal_checkpoint_v2(copier.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied),
        SQLITE_OK);
    const auto took = std::chrono::steady_clock::now() - started;
    mark.reset();
    EXPECT_GT(frames, 0);
    EXPECT_EQ(copied, frames);
    // Held back: every slice waited for the sync as long as it may.
    if (held) {
      EXPECT_GE(took, 16 * kv::db::kPacedWaitAtMost);
    }
    // The file without its log.
    const auto alone = dir.path() / "alone.db";
    std::filesystem::copy_file(file, alone);
    EXPECT_EQ(kvtest::query_file(alone, "SELECT count(*) FROM doc"), "1200");
    EXPECT_EQ(kvtest::query_file(alone, "PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
