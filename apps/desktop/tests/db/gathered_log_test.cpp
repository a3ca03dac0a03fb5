// The writer's gathered log writes: whatever a commit wrote is in the file the moment the commit
// returns (another connection reads it whole), also when a transaction outgrows its cache and
// SQLite writes, reads back and rewrites pages of the log before its commit; a commit the disk
// cannot take fails and leaves what was committed before it whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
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
  // The writer goes on where it was.
  ASSERT_EQ(writer.exec("INSERT INTO doc VALUES (randomblob(3000))"), SQLITE_OK);
  EXPECT_EQ(reader.scalar("SELECT count(*) FROM doc"), "2");
  EXPECT_EQ(reader.scalar("PRAGMA integrity_check"), "ok");
}

}  // namespace
