// The write-ahead log of a pool's writer is copied into the database by a thread of the pool,
// which copies the last pages too once the writer is quiet, so that the log starts over; a
// steady stream of writers keeps the log within its bound, and every committed row is in the
// file afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/transaction.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;

// The log's length and how much of it is copied, from its index (the -shm file): the first
// header's mxFrame and the checkpoint record's nBackfill.
struct LogState {
  std::uint32_t frames = 0;
  std::uint32_t copied = 0;
};

LogState log_state(const std::string& file) {
  std::ifstream shm(file + "-shm", std::ios::binary);
  char head[100] = {};
  shm.read(head, sizeof head);
  LogState state;
  std::memcpy(&state.frames, head + 16, sizeof state.frames);
  std::memcpy(&state.copied, head + 96, sizeof state.copied);
  return state;
}

// One document of about `pages` pages.
kv::Status write_document(kv::db::Pool& pool, int pages = 10) {
  return kv::db::in_transaction(pool, [&](kv::db::Connection& conn) -> kv::Status {
    for (int i = 0; i < pages; ++i) {
      KV_TRY(conn.execute("INSERT INTO doc (body) VALUES (randomblob(3500))"));
    }
    return kv::Ok{};
  });
}

kv::db::PoolPtr open_pool(const std::string& file, int wake, int own_turn) {
  kv::db::PoolOptions options;
  options.checkpoint_wake_frames = wake;
  options.checkpoint_own_turn_frames = own_turn;
  auto pool = kv::db::Pool::open(file, options);
  EXPECT_TRUE(pool) << pool.error().message;
  auto conn = (*pool)->acquire();
  EXPECT_TRUE((*conn)->exec(
      "PRAGMA journal_mode = WAL; CREATE TABLE doc (id INTEGER PRIMARY KEY, body BLOB)"));
  return *pool;
}

TEST(Checkpointer, TheThreadCopiesTheLogAndItStartsOverAfterAQuietMoment) {
  kvtest::TempDir dir;
  const std::string file = (dir.path() / "shop.db").string();
  auto pool = open_pool(file, 100, 1'000'000);
  while (log_state(file).frames < 150) ASSERT_TRUE(write_document(*pool));
  // With no commit after them, the pages are copied all the same: the wake copied the first
  // hundred, a quiet moment the rest.
  const std::uint32_t frames = log_state(file).frames;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (log_state(file).copied < frames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(log_state(file).copied, frames);
  // A log copied to its end starts over at the next document.
  ASSERT_TRUE(write_document(*pool));
  EXPECT_LT(log_state(file).frames, frames);
}

// A reader that holds its snapshot keeps the log from starting over, and a burst makes it long;
// once it starts over again it is cut back to its bound, and the copy of a clean stop empties it.
TEST(Checkpointer, ALogABurstMadeLongIsCutBackWhenItStartsOverAndEmptiedAtTheStop) {
  kvtest::TempDir dir;
  const std::string file = (dir.path() / "shop.db").string();
  const std::string log = file + "-wal";
  auto pool = open_pool(file, 100, 1'000'000);
  constexpr std::uintmax_t kLimit = 16 << 20;
  long documents = 0;
  {
    kvtest::Db reader(file);
    reader.exec("BEGIN; SELECT COUNT(*) FROM doc;");
    while (std::filesystem::file_size(log) < kLimit + (8 << 20)) {
      ASSERT_TRUE(write_document(*pool, 50));
      ++documents;
    }
    reader.exec("ROLLBACK");
  }
  // Copied to its end once the writer is quiet, the log starts over at the next document.
  const std::uint32_t frames = log_state(file).frames;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (log_state(file).copied < frames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(log_state(file).copied, frames);
  ASSERT_TRUE(write_document(*pool, 50));
  ++documents;
  EXPECT_LE(std::filesystem::file_size(log), kLimit);

  // The stop's copy (the pool's own stop takes the process's write turn for good).
  {
    auto conn = kv::db::Connection::open(file);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(kv::db::checkpoint_log_at_stop(**conn));
  }
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
  EXPECT_EQ(kvtest::query_file(file, "SELECT count(*) FROM doc"), std::to_string(50 * documents));
}

// Small documents leave the copying to the writer's turn, large ones (batches of several
// hundred pages) have the thread copy after their commits.
class SteadyWriters : public testing::TestWithParam<int> {};

TEST_P(SteadyWriters, KeepTheLogWithinItsBoundAndLoseNoRow) {
  kvtest::TempDir dir;
  const std::string file = (dir.path() / "shop.db").string();
  const int pages = GetParam();
  const int own_turn = 100 * pages;
  auto pool = open_pool(file, 4 * pages, own_turn);
  std::atomic<bool> stop{false};
  std::atomic<long> written{0};
  std::atomic<long> failed{0};
  std::atomic<std::uint32_t> longest{0};
  std::vector<std::thread> tills;
  for (int t = 0; t < 6; ++t) {
    tills.emplace_back([&] {
      while (!stop) {
        if (write_document(*pool, pages)) {
          ++written;
        } else {
          ++failed;
        }
      }
    });
  }
  // Three seconds of it, and on a slow machine until a score of documents were written.
  const auto until = std::chrono::steady_clock::now() + 3s;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while ((std::chrono::steady_clock::now() < until || written <= 20) &&
         std::chrono::steady_clock::now() < give_up) {
    longest = std::max(longest.load(), log_state(file).frames);
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (auto& t : tills) t.join();
  ASSERT_GT(written, 20);
  EXPECT_EQ(failed, 0);
  // A batch may pass the bound before the writer copies: six documents and their index pages.
  EXPECT_LT(longest, static_cast<std::uint32_t>(own_turn + 6 * (pages + 5)));
  pool.reset();
  kvtest::Db db(file);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM doc").value_or(""),
            std::to_string(written.load() * pages));
  EXPECT_EQ(db.scalar("PRAGMA integrity_check").value_or(""), "ok");
}

INSTANTIATE_TEST_SUITE_P(Checkpointer, SteadyWriters, testing::Values(10, 60));

}  // namespace
