// The connection pool and the transaction type, on a real database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/transaction.hpp"
#include "core/db/write_turn.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;

// Waits (within a generous bound) until `done` holds.
template <typename Done>
bool eventually(Done done) {
  for (auto give_up = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

kv::db::PoolPtr open_pool(const kvtest::TempDir& dir, std::chrono::milliseconds wait,
                          std::chrono::milliseconds batch_age = kv::db::PoolOptions{}.batch_age) {
  kv::db::PoolOptions options;
  options.acquire_timeout = wait;
  options.batch_age = batch_age;
  auto pool = kv::db::Pool::open((dir.path() / "pool.db").string(), options);
  EXPECT_TRUE(pool) << pool.error().message;
  return *pool;
}

TEST(Pool, SixthBorrowerWaitsForAFreedConnectionOrTimesOut) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 300ms);
  std::vector<kv::db::PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn) << conn.error().message;
    held.push_back(std::move(conn).value());
  }
  auto sixth = pool->acquire();
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message, "pool timed out while waiting for an open connection");
  EXPECT_EQ(sixth.error().status, 500);

  held.clear();

  // A borrower with time to wait is served by the next handle given back.
  kvtest::TempDir patient_dir;
  auto patient = open_pool(patient_dir, 60s);
  for (int i = 0; i < 5; ++i) held.push_back(patient->acquire().value());
  auto waiting = std::async(std::launch::async, [&] { return patient->acquire().ok(); });
  ASSERT_TRUE(eventually([&] { return patient->waiting() == 1; }));
  held.pop_back();  // handing one back serves the waiting borrower
  EXPECT_TRUE(waiting.get());

  // Every handle given back on its own: all five can be borrowed again.
  held.clear();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(patient->acquire()) << i;
}

TEST(Pool, FreedConnectionsGoToTheWaitersInTheOrderTheyCame) {
  kvtest::TempDir dir;
  kv::db::PoolOptions options;
  options.max_connections = 1;
  auto pool = kv::db::Pool::open((dir.path() / "pool.db").string(), options);
  ASSERT_TRUE(pool);
  auto first = (*pool)->acquire();
  ASSERT_TRUE(first);
  std::optional<kv::db::PooledConnection> held(std::move(first).value());
  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto conn = (*pool)->acquire();
      EXPECT_TRUE(conn) << i;
      std::lock_guard lock(mutex);
      served.push_back(i);
    });
    // In line before the next one comes.
    EXPECT_TRUE(eventually([&] { return (*pool)->waiting() == static_cast<std::size_t>(i) + 1; }))
        << i;
  }
  held.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

// Within a request the caller check's connection serves the work next, without a second wait;
// it goes back when the request ends, and outside a request it is never held.
TEST(Pool, ARequestKeepsItsConnectionForItsWorkAndGivesItBackAtTheEnd) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 300ms);
  kv::db::Connection* checked = nullptr;
  std::vector<kv::db::PooledConnection> others;  // four held by other requests
  for (int i = 0; i < 4; ++i) others.push_back(pool->acquire().value());
  {
    kv::db::RequestScope request;
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    checked = &conn->get();
    kv::db::keep_for_request(std::move(conn).value());
    auto work = pool->acquire();  // all five are out: only the kept one can serve
    ASSERT_TRUE(work) << work.error().message;
    EXPECT_EQ(&work->get(), checked);
    kv::db::keep_for_request(std::move(work).value());
  }
  auto after = pool->acquire();  // the request's connection is back
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(&after->get(), checked);
  kv::db::keep_for_request(std::move(after).value());  // no request: given straight back
  EXPECT_TRUE(pool->acquire());
}

TEST(Pool, ReusesConnectionsUntilTheyGoStale) {
  kvtest::TempDir dir;
  auto file = (dir.path() / "pool.db").string();
  // A TEMP table lives only as long as its connection: it tells a reused one from a new one.
  auto reused = [&](std::chrono::seconds idle_timeout) {
    kv::db::PoolOptions options;
    options.max_connections = 1;
    options.idle_timeout = idle_timeout;
    auto pool = kv::db::Pool::open(file, options);
    EXPECT_TRUE(pool);
    {
      auto conn = (*pool)->acquire();
      EXPECT_TRUE((*conn)->exec("CREATE TEMP TABLE mark (x)"));
    }
    std::this_thread::sleep_for(1100ms);
    auto conn = (*pool)->acquire();
    EXPECT_TRUE(conn);
    return (*conn)
        ->query_int("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'mark'")
        .value();
  };
  EXPECT_EQ(reused(std::chrono::seconds(600)), 1);
  EXPECT_EQ(reused(std::chrono::seconds(1)), 0);
}

TEST(Pool, ConnectionsEnforceForeignKeys) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 1000ms);
  auto conn = pool->acquire();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      (*conn)->exec("CREATE TABLE a (id TEXT PRIMARY KEY);"
                    "CREATE TABLE b (a_id TEXT REFERENCES a(id))"));
  auto bad = (*conn)->execute("INSERT INTO b (a_id) VALUES ('none')");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST(Transaction, RollsBackUnlessCommitted) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 1000ms);
  {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->exec("CREATE TABLE t (v INTEGER)"));
  }
  auto count = [&] {
    auto conn = pool->acquire();
    return *(*conn)->query_int("SELECT COUNT(*) FROM t");
  };
  {
    auto conn = pool->acquire();
    auto tx = kv::db::Transaction::begin(conn->get());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->conn().execute("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(), 0);

  kv::Status failed = kv::db::in_transaction(*pool, [](kv::db::Connection& c) -> kv::Status {
    KV_TRY(c.execute("INSERT INTO t VALUES (2)"));
    return kv::bad_request("Stok tidak cukup");
  });
  EXPECT_EQ(failed.error().message, "Stok tidak cukup");
  EXPECT_EQ(count(), 0);

  kv::Status done = kv::db::in_transaction(*pool, [](kv::db::Connection& c) -> kv::Status {
    KV_TRY(c.execute("INSERT INTO t VALUES (3)"));
    return kv::Ok{};
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(count(), 1);

  // A connection handed back mid-transaction is clean for the next borrower.
  {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE((*conn)->execute("INSERT INTO t VALUES (4)"));
  }
  EXPECT_EQ(count(), 1);
}

TEST(Transaction, ASecondWriterWaitsForTheFirstInsteadOfFailing) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 60s);
  {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)"));
  }
  auto first_conn = pool->acquire();
  auto first = kv::db::Transaction::begin(first_conn->get());
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->conn().execute("INSERT INTO t VALUES (1)"));
  auto second = std::async(std::launch::async, [&] {
    return kv::db::in_transaction(*pool, [](kv::db::Connection& c) -> kv::Result<std::int64_t> {
      KV_TRY(c.execute("INSERT INTO t VALUES (2)"));
      return c.query_int("SELECT COUNT(*) FROM t");
    });
  });
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(first->commit());
  auto seen = second.get();
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(*seen, 2);  // it began after the first committed, and saw its row
}

// Writes spread over the pool's connections would each find their page cache emptied by the
// write of another; on the one writer the pages of the last transaction are still there.
TEST(Transaction, EveryWriteRunsOnOneWriterThatKeepsItsPages) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 5000ms);
  {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->exec(
        "PRAGMA journal_mode = WAL; CREATE TABLE t (id TEXT PRIMARY KEY, v INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO t SELECT hex(randomblob(16)), i FROM n"));
  }
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a && b);
  sqlite3* own_a = (*a)->raw();
  ASSERT_NE(own_a, (*b)->raw());
  auto write = [](kv::db::Connection& conn, int v) -> std::pair<sqlite3*, int> {
    auto tx = kv::db::Transaction::begin(conn);
    EXPECT_TRUE(tx);
    if (!tx) return {nullptr, -1};
    sqlite3* used = tx->conn().raw();
    int misses = 0, high = 0;
    sqlite3_db_status(used, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
    EXPECT_TRUE(tx->conn().execute("UPDATE t SET v = ? WHERE v = ?", v + 10000, v));
    sqlite3_db_status(used, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
    EXPECT_TRUE(tx->conn().execute("INSERT INTO t VALUES (hex(randomblob(16)), ?)", -v));
    EXPECT_TRUE(tx->commit());
    return {used, misses};
  };
  auto first = write(a->get(), 1);
  auto second = write(b->get(), 2);
  auto third = write(a->get(), 3);
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(second.first, third.first);
  EXPECT_NE(first.first, own_a);
  EXPECT_NE((*a)->raw(), first.first);  // a connection of the pool again after the commit
  EXPECT_EQ(third.second, 0);
  EXPECT_EQ(*(*b)->query_int("SELECT COUNT(*) FROM t WHERE v > 10000"), 3);
}

// Eight tills writing at once share commits. Each document is answered only once it is durable
// (another connection already sees it), a document rolled back takes nothing of the others
// with it, and one that spoils its batch's commit (a deferred key checked only there) makes
// every document of that batch fail: a commit that answers OK always left its row.
TEST(Transaction, TillsSharingACommitEachHearWhatBecameOfTheirDocument) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 60s);
  const std::string file = (dir.path() / "pool.db").string();
  {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->exec(
        "PRAGMA journal_mode = WAL; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE doc (id INTEGER PRIMARY KEY, till INTEGER, parent INTEGER REFERENCES "
        "parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  }
  enum class Kind { good, undone, spoiled };
  struct Outcome {
    int id;
    Kind kind;
    bool ok;
  };
  constexpr int kTills = 8, kDocs = 60;
  // First with rolled-back documents only, then with spoiled commits among them.
  for (bool spoiling : {false, true}) {
    SCOPED_TRACE(spoiling ? "with spoiled commits" : "rolled back only");
    std::vector<Outcome> outcomes;
    std::mutex mutex;
    std::vector<std::thread> tills;
    for (int till = 0; till < kTills; ++till) {
      tills.emplace_back([&, till] {
        sqlite3* outside = nullptr;
        sqlite3_open(file.c_str(), &outside);
        sqlite3_busy_timeout(outside, 60000);
        for (int n = 0; n < kDocs; ++n) {
          const int id = (spoiling ? 100000 : 0) + till * 1000 + n;
          const Kind kind = n % 7 == 3                ? Kind::undone
                            : spoiling && n % 11 == 5 ? Kind::spoiled
                                                      : Kind::good;
          kv::Status done = kv::db::in_transaction(*pool, [&](kv::db::Connection& c) -> kv::Status {
            KV_TRY(c.execute("INSERT INTO doc VALUES (?, ?, ?)", id, till,
                             kind == Kind::spoiled ? std::optional<int>(-1) : std::nullopt));
            if (kind == Kind::undone) return kv::bad_request("Stok tidak cukup");
            return kv::Ok{};
          });
          if (done) {
            EXPECT_EQ(kvtest::doc_rows(outside, id), 1) << "answered before durable: " << id;
          }
          std::lock_guard lock(mutex);
          outcomes.push_back({id, kind, done.ok()});
        }
        sqlite3_close(outside);
      });
    }
    for (auto& t : tills) t.join();
    auto conn = pool->acquire();
    int good_failed = 0, spoiled = 0;
    for (const Outcome& o : outcomes) {
      auto kept = *(*conn)->query_int("SELECT COUNT(*) FROM doc WHERE id = ?", o.id);
      EXPECT_EQ(kept, o.ok ? 1 : 0) << o.id;
      if (o.kind != Kind::good) {
        EXPECT_FALSE(o.ok) << o.id;
      }
      if (o.kind == Kind::good && !o.ok) ++good_failed;
      if (o.kind == Kind::spoiled) ++spoiled;
    }
    // A rolled-back document takes none of its batch with it. A till waits for each answer, so
    // a batch holds at most one document a till: a spoiled commit takes at most the other tills'
    // documents with it, however large the batches grow on a busy machine.
    if (spoiling) {
      EXPECT_GT(spoiled, 0);
      EXPECT_LE(good_failed, (kTills - 1) * spoiled);
    } else {
      EXPECT_EQ(good_failed, 0);
    }
  }
  // The writer goes on after a spoiled batch.
  EXPECT_TRUE(kv::db::in_transaction(*pool, [](kv::db::Connection& c) -> kv::Status {
    KV_TRY(c.execute("INSERT INTO doc VALUES (-5, 0, NULL)"));
    return kv::Ok{};
  }));
}

// Within a request a document's commit leaves the wait for its batch to the answer: the
// thread goes on at once, and neither it nor the document behind it in line holds a pooled
// connection. Its next read waits until the batch is durable, and fails with the batch when a
// later document of it spoils the commit.
TEST(Transaction, ADocumentWaitingForItsBatchHoldsNoConnectionAndReadsOnlyOnceDurable) {
  for (bool spoiled : {false, true}) {
    SCOPED_TRACE(spoiled ? "spoiled batch" : "sound batch");
    kvtest::TempDir dir;
    // The batch outlives a busy machine's slow steps: only the second document's commit ends it.
    auto pool = open_pool(dir, 60s, 120s);
    const std::string file = (dir.path() / "pool.db").string();
    {
      auto conn = pool->acquire();
      ASSERT_TRUE((*conn)->exec(
          "PRAGMA journal_mode = WAL; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
          "CREATE TABLE doc (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(id) "
          "DEFERRABLE INITIALLY DEFERRED)"));
    }
    auto seen_outside = [&](int id) {
      sqlite3* outside = nullptr;
      sqlite3_open(file.c_str(), &outside);
      sqlite3_busy_timeout(outside, 60000);
      const int count = kvtest::doc_rows(outside, id);
      sqlite3_close(outside);
      return count;
    };
    // A writer outside any batch holds the turn while both documents get in line behind it.
    std::promise<void> holding;
    auto blocker = std::async(std::launch::async, [&]() -> kv::Status {
      auto conn = pool->acquire();
      if (!conn) return std::move(conn).error();
      auto tx = kv::db::Transaction::begin(conn->get(), kv::db::ForeignKeys::off);
      holding.set_value();
      if (!tx) return std::move(tx).error();
      EXPECT_TRUE(eventually([] { return kv::db::WriteTurn::in_line() == 2; }));
      return tx->commit();
    });
    holding.get_future().wait();
    std::promise<void> committed;
    std::promise<void> checked;
    std::promise<void> released;  // the second document may commit
    auto first = std::async(std::launch::async, [&]() -> kv::Result<std::int64_t> {
      kv::db::RequestScope request(true);
      auto conn = pool->acquire();
      if (!conn) return std::move(conn).error();
      auto tx = kv::db::Transaction::begin(conn->get());
      if (!tx) return std::move(tx).error();
      KV_TRY(tx->conn().execute("INSERT INTO doc VALUES (1, NULL)"));
      KV_TRY(tx->commit());
      committed.set_value();
      checked.get_future().wait();
      return conn->get().query_int("SELECT COUNT(*) FROM doc WHERE id = 1");
    });
    EXPECT_TRUE(eventually([] { return kv::db::WriteTurn::in_line() == 1; }));
    auto second = std::async(std::launch::async, [&]() -> kv::Status {
      kv::db::RequestScope request(true);
      auto conn = pool->acquire();
      if (!conn) return std::move(conn).error();
      auto tx = kv::db::Transaction::begin(conn->get());
      if (!tx) return std::move(tx).error();
      KV_TRY(tx->conn().execute("INSERT INTO doc VALUES (2, ?)",
                                spoiled ? std::optional<int>(-1) : std::nullopt));
      released.get_future().wait();  // the batch stays open while the checks run
      return tx->commit();
    });
    EXPECT_EQ(committed.get_future().wait_for(120s), std::future_status::ready);
    EXPECT_EQ(seen_outside(1), 0);  // not durable yet
    {
      std::vector<kv::db::PooledConnection> all;  // both documents' connections are free
      for (int i = 0; i < 5; ++i) {
        auto conn = pool->acquire();
        EXPECT_TRUE(conn) << i << ": " << conn.error().message;
        if (conn) all.push_back(std::move(conn).value());
      }
    }
    checked.set_value();
    released.set_value();
    EXPECT_TRUE(blocker.get());
    auto read = first.get();
    kv::Status last = second.get();
    EXPECT_EQ(last.ok(), !spoiled);
    if (spoiled) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, last.error().message);
      EXPECT_EQ(seen_outside(1), 0);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, 1);
      EXPECT_EQ(seen_outside(1), 1);
    }
  }
}

// Foreign keys are off for a transaction that asks so, and on again for every later one.
TEST(Transaction, ForeignKeysOffForOneTransactionOnly) {
  kvtest::TempDir dir;
  auto pool = open_pool(dir, 5000ms);
  auto conn = pool->acquire();
  ASSERT_TRUE(
      (*conn)->exec("CREATE TABLE a (id TEXT PRIMARY KEY);"
                    "CREATE TABLE b (a_id TEXT REFERENCES a(id))"));
  {
    auto tx = kv::db::Transaction::begin(conn->get(), kv::db::ForeignKeys::off);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(tx->conn().execute("INSERT INTO b (a_id) VALUES ('none')"));
    ASSERT_TRUE(tx->commit());
  }
  auto tx = kv::db::Transaction::begin(conn->get());
  ASSERT_TRUE(tx);
  EXPECT_FALSE(tx->conn().execute("INSERT INTO b (a_id) VALUES ('none')"));
}

}  // namespace
