// Group commit seen from a client of the real HTTP engine: tills writing at once share
// commits larger than the pool has connections, every 200 is already durable when it
// arrives, and a document that spoils its batch's commit fails every document of that batch.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/server.hpp"
#include "core/db/transaction.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;

enum class Kind { good, undone, spoiled };

// Ids are till * 1000 + n. A few spoil their batch: a batch holds many documents.
Kind kind_of(int id) {
  if (id % 7 == 3) return Kind::undone;
  if (id % 1000 == 12 && id / 1000 % 8 == 0) return Kind::spoiled;
  return Kind::good;
}

// Commits the file has seen so far: its write-ahead log index counts them in its header.
std::uint32_t commits_of(const std::string& file) {
  std::ifstream shm(file + "-shm", std::ios::binary);
  char head[12] = {};
  shm.read(head, sizeof head);
  std::uint32_t change = 0;
  std::memcpy(&change, head + 8, sizeof change);
  return change;
}

TEST(GroupCommit, EveryAnswerIsDurableAndASpoiledCommitFailsItsWholeBatch) {
  kvtest::TempDir dir;
  const std::string file = (dir.path() / "shop.db").string();
  auto pool = kv::db::Pool::open(file);
  ASSERT_TRUE(pool);
  {
    auto conn = (*pool)->acquire();
    ASSERT_TRUE((*conn)->exec(
        "PRAGMA journal_mode = WAL; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE doc (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(id) "
        "DEFERRABLE INITIALLY DEFERRED)"));
  }
  kv::http::Router router;
  router.add("POST", "/docs/{id}", [](const kv::http::Request& req, kv::http::App& app) {
    const int id = std::stoi(req.raw_params.at(0));
    kv::Status done = kv::db::in_transaction(app.db(), [&](kv::db::Connection& c) -> kv::Status {
      KV_TRY(c.execute("INSERT INTO doc VALUES (?, ?)", id,
                       kind_of(id) == Kind::spoiled ? std::optional<int>(-1) : std::nullopt));
      if (kind_of(id) == Kind::undone) return kv::bad_request("Stok tidak cukup");
      return kv::Ok{};
    });
    return kv::http::respond(done);
  });
  auto port = kv::http::serve_detached(std::move(router), kv::http::App{*pool}, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;

  struct Outcome {
    int id;
    int status;
  };
  const std::uint32_t commits_before = commits_of(file);
  constexpr int kTills = 32, kDocs = 25;
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  std::vector<std::thread> tills;
  for (int till = 0; till < kTills; ++till) {
    tills.emplace_back([&, till] {
      kvtest::RawConnection conn(*port);
      sqlite3* outside = nullptr;
      sqlite3_open(file.c_str(), &outside);
      sqlite3_busy_timeout(outside, 5000);
      for (int n = 0; n < kDocs; ++n) {
        const int id = till * 1000 + n;
        const std::string path = "/docs/" + std::to_string(id);
        ASSERT_TRUE(
            conn.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
        auto res = conn.read_response(30s);
        ASSERT_TRUE(res) << id;
        if (res->status == 200) {
          EXPECT_EQ(kvtest::doc_rows(outside, id), 1) << "answered before durable: " << id;
        }
        std::lock_guard lock(mutex);
        outcomes.push_back({id, res->status});
      }
      sqlite3_close(outside);
    });
  }
  for (auto& t : tills) t.join();

  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn);
  int good_ok = 0;
  for (const Outcome& o : outcomes) {
    const auto kept = *(*conn)->query_int("SELECT COUNT(*) FROM doc WHERE id = ?", o.id);
    EXPECT_EQ(kept, o.status == 200 ? 1 : 0) << o.id;
    if (kind_of(o.id) == Kind::undone) {
      EXPECT_EQ(o.status, 400) << o.id;
    }
    if (kind_of(o.id) == Kind::spoiled) {
      EXPECT_EQ(o.status, 500) << o.id;
    }
    if (kind_of(o.id) == Kind::good && o.status == 200) ++good_ok;
  }
  EXPECT_GT(good_ok, kTills * kDocs / 2);
  // A batch takes more documents than the pool has connections: waiting ones hold none.
  const auto commits = commits_of(file) - commits_before;
  EXPECT_GT(good_ok, 5 * static_cast<int>(commits)) << commits << " commits";
}

}  // namespace
