// The program's file layers under SQLite. The writer's gathered log writes: whatever a commit
// wrote is in the file the moment the commit returns (another connection reads it whole), also
// when a transaction outgrows its cache and SQLite writes, reads back and rewrites pages of the
// log before its commit; a commit the disk cannot take fails, leaves what was committed before it
// whole and stops the file's writes (db/storage.hpp). The checkpointer's paced copies: the database
// file alone holds every committed page once a copy has run to the log's end, also while a writer's
// sync holds the copy back the whole time (it waits for the sync, at most a bounded time per slice,
// and goes on).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/gathered_log.hpp"
#include "core/db/paced_copy.hpp"
#include "core/db/storage.hpp"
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
  std::string scalar(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      if (text != nullptr) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

TEST(GatheredLog, EveryCommitIsReadWholeByAnotherConnectionAtOnce) {
  kvtest::TempDir dir;
  const std::string file = (dir.path() / "log.db").string();
  Handle reader(file, nullptr);
  ASSERT_EQ(reader.exec("PRAGMA journal_mode = WAL; CREATE TABLE doc (n INTEGER, body BLOB)"),
            SQLITE_OK);
  Handle writer(file, kv::db::gathered_log_vfs());
  // A cache of ten pages: the larger transactions write pages to the log before their commit,
  // read them back and write them again.
  ASSERT_EQ(writer.exec("PRAGMA cache_size = 10"), SQLITE_OK);
  long rows = 0;
  long bytes = 0;
  // One page, about the gathering's size, several times it, and transactions spilling.
  for (const int pages : {1, 2, 30, 31, 32, 100, 400, 3, 1000}) {
    SCOPED_TRACE(pages);
    ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    for (int i = 0; i < pages; ++i) {
      ASSERT_EQ(writer.exec("INSERT INTO doc VALUES (0, randomblob(3000))"), SQLITE_OK);
    }
    // Newest first: the pages read back are those just written to the log.
    for (long row = rows + pages; row > rows; --row) {
      ASSERT_EQ(writer.exec("UPDATE doc SET n = n + 1 WHERE rowid = " + std::to_string(row)),
                SQLITE_OK);
    }
    ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
    rows += pages;
    bytes += 3000L * pages;
    EXPECT_EQ(
        reader.scalar("SELECT count(*) || ' ' || sum(length(body)) || ' ' || sum(n) FROM doc"),
        std::to_string(rows) + " " + std::to_string(bytes) + " " + std::to_string(rows));
    EXPECT_EQ(reader.scalar("PRAGMA quick_check"), "ok");
  }
  // A rolled back transaction leaves nothing behind, and the next commit is whole.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE; INSERT INTO doc SELECT n, body FROM doc; ROLLBACK"),
            SQLITE_OK);
  ASSERT_EQ(writer.exec("INSERT INTO doc VALUES (0, randomblob(3000))"), SQLITE_OK);
  EXPECT_EQ(reader.scalar("SELECT count(*) FROM doc"), std::to_string(rows + 1));
  EXPECT_EQ(reader.scalar("PRAGMA integrity_check"), "ok");
}

TEST(GatheredLog, ACommitTheDiskCannotTakeFailsAndLosesNothingBefore) {
  kvtest::TempDir dir;
  const std::string file = (dir.path() / "log.db").string();
  Handle reader(file, nullptr);
  ASSERT_EQ(reader.exec("PRAGMA journal_mode = WAL; CREATE TABLE doc (body BLOB)"), SQLITE_OK);
  Handle writer(file, kv::db::gathered_log_vfs());
  ASSERT_EQ(writer.exec("INSERT INTO doc VALUES (randomblob(3000))"), SQLITE_OK);
  // Files of this process may not grow past 200 KB beyond the log's end: the commit's gathered
  // pages meet the limit when they are written, at its sync.
  const auto log_size = std::filesystem::file_size(file + "-wal");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = log_size + 200 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_NE(writer.exec("BEGIN IMMEDIATE; INSERT INTO doc SELECT randomblob(3000) FROM "
                        "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < 200) SELECT i FROM n); COMMIT"),
            SQLITE_OK);
  (void)writer.exec("ROLLBACK");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(reader.scalar("SELECT count(*) FROM doc"), "1");
  // The file is stopped: the writer reads on and writes no more.
  EXPECT_TRUE(kv::db::Storage::of(sqlite3_db_filename(writer.db, "main")).failed());
  EXPECT_EQ(writer.scalar("SELECT count(*) FROM doc"), "1");
  EXPECT_NE(writer.exec("INSERT INTO doc VALUES (randomblob(3000))"), SQLITE_OK);
  EXPECT_EQ(reader.scalar("SELECT count(*) FROM doc"), "1");
  EXPECT_EQ(reader.scalar("PRAGMA integrity_check"), "ok");
}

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
