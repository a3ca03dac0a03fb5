// Backups and uploads beside other work: writers, a reader holding its snapshot, and two
// uploads at the same moment.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "fixture.hpp"

namespace bktest {

namespace {

// Sets backups and restore uploads against a live server while other threads or a second SQLite
// connection are at work on the same data. An archive travels from its bytes through the zip
// reader into a file of its own, which SQLite then opens for an integrity check and a reading of
// the customer ids. Those ids are compared with the ones the server had already answered, so the
// tests judge what an archive holds by what clients were told. The upload test compares whole
// files instead: the pending one must equal one of the two archives sent.
class Concurrency : public BackupTest {
 protected:
  // The archive's database, written to a file of its own.
  fs::path archived_database(const std::string& archive, const kvtest::TempDir& out) {
    auto entries = kvtest::read_zip(archive);
    EXPECT_GE(entries.size(), 2u);
    fs::path file = out.path() / "kelvarind.db";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before SQLite opens it. With fewer than two entries nothing is written, and the read-only
    // open in customer_ids then finds no file and gives an empty set.
    if (entries.size() >= 2) std::ofstream(file, std::ios::binary) << entries[1].content;
    return file;
  }
  std::set<std::string> customer_ids(const fs::path& file) {
    std::set<std::string> ids;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT id FROM customers", -1, &stmt, nullptr);
      // A failed prepare leaves stmt null, which ends the loop before a step.
      while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
      sqlite3_finalize(stmt);
    }
    // Outside the if because a failed open can still leave a handle to release; closing null does
    // nothing.
    sqlite3_close(db);
    return ids;
  }
  std::string add_customer(const std::string& name) {
    auto res =
        server().post("/customers", "{\"name\":" + quoted(name) + ",\"credit_limit\":0}", token());
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? res.json().find("id")->as_string() : "";
  }
};

}  // namespace

TEST_F(Concurrency, BackupWhileEightClientsWrite) {
  std::mutex mutex;
  std::set<std::string> committed;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  token();
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    // w is copied since the loop changes it; the rest is shared by reference, so the threads must
    // be joined before those locals go. An early return would destroy joinable threads and end the
    // process, hence EXPECT and not ASSERT while they run.
    writers.emplace_back([&, w] {
      for (int i = 0; !stop && i < 2000; ++i) {
        auto res = server().post("/customers",
                                 "{\"name\":\"Penulis " + std::to_string(w) + "-" +
                                     std::to_string(i) + "\",\"credit_limit\":0}",
                                 token());
        if (res.status != 200) {
          ++failures;
          continue;
        }
        // Taken only after the answer, so the writers' requests overlap. Only ids answered with
        // 200 get in.
        std::lock_guard lock(mutex);
        committed.insert(res.json().find("id")->as_string());
      }
    });
  }
  std::size_t seen = 0;
  for (int round = 0; round < 3; ++round) {
    // Each round starts once more customers were answered since the last one.
    std::set<std::string> before;
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      // Released at the end of each pass, before the 50 ms sleep, so the writers can go on adding
      // ids.
      std::lock_guard lock(mutex);
      if (committed.size() > seen) break;
    }
    {
      std::lock_guard lock(mutex);
      // Copied before the archive is asked for, so each of these ids must be in it. Customers
      // added during the backup may be there or not: with 40 ids here, an archive of 43 passes,
      // while one lacking a single id of the 40 gives missing = 1.
      before = committed;
      seen = before.size();
    }
    std::string archive = fetch_archive();
    kvtest::TempDir out;
    fs::path file = archived_database(archive, out);
    EXPECT_EQ(kvtest::query_file(file, "PRAGMA integrity_check"), "ok");
    std::set<std::string> held = customer_ids(file);
    std::size_t missing = 0;
    for (const std::string& id : before) missing += held.count(id) == 0;
    EXPECT_EQ(missing, 0u) << "of " << before.size();
    EXPECT_GT(before.size(), 0u);
  }
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Concurrency, BackupWhileAReaderHoldsItsSnapshot) {
  add_customer("Sebelum");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "kelvarind.db").c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no snapshot in SQLite; the SELECT does, and the open transaction keeps it.
  // In WAL mode a checkpoint cannot pass that snapshot, so the customers added next may be in the
  // log only, and a copy of the main file alone would lack them.
  ASSERT_EQ(
      sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM customers;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::set<std::string> later;
  for (int i = 0; i < 20; ++i) later.insert(add_customer("Sesudah " + std::to_string(i)));

  kvtest::TempDir out;
  fs::path file = archived_database(fetch_archive(), out);
  EXPECT_EQ(kvtest::query_file(file, "PRAGMA integrity_check"), "ok");
  std::set<std::string> held = customer_ids(file);
  for (const std::string& id : later) EXPECT_TRUE(held.count(id)) << id;
  // Ended only after the archive was fetched and checked, so the snapshot was held throughout the
  // backup.
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
}

TEST_F(Concurrency, TwoUploadsAtOnceLeaveOneWholeArchivePending) {
  const std::string database = kvtest::read_zip(fetch_archive())[1].content;
  // Pictures that do not compress, so each write takes a while.
  auto picture = [](unsigned seed) {
    std::string bytes(3 * 1024 * 1024, '\0');
    for (char& c : bytes) {
      // Unsigned arithmetic wraps, and the byte comes from bits 16 to 23, as the low bits of such
      // a generator repeat quickly. Seed 1 becomes 1103527590, whose first byte is 198.
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    return bytes;
  };
  const std::string first = kvtest::build_zip(
      {{"manifest.json", "{}"}, {"kelvarind.db", database}, {"images/a.jpg", picture(1)}});
  const std::string second = kvtest::build_zip(
      {{"manifest.json", "{}"}, {"kelvarind.db", database}, {"images/b.jpg", picture(2)}});
  const fs::path pending = data_dir() / "restore_pending.zip";
  token();
  // One is received at a time: the other is refused on its head, or, once the first is done,
  // replaces it and says so. The pending file is one of the two, whole.
  for (int round = 0; round < 4; ++round) {
    // Each thread writes its own element and both are read after the joins, so no lock is needed.
    kvtest::Response answers[2];
    std::thread one(
        [&] { answers[0] = server().post("/database/restore", restore_body(first), token()); });
    std::thread two(
        [&] { answers[1] = server().post("/database/restore", restore_body(second), token()); });
    one.join();
    two.join();
    int stored_by = -1;
    int replacing = 0;
    for (int i = 0; i < 2; ++i) {
      const auto& res = answers[i];
      if (res.status == 409) {
        EXPECT_EQ(res.body,
                  "Restore lain sedang dikirim ke server. Tunggu sampai selesai, lalu coba lagi.");
        continue;
      }
      ASSERT_EQ(res.status, 200) << res.body;
      if (res.json().find("replaced")->as_bool()) {
        ++replacing;
        EXPECT_NE(res.body.find("menggantikan restore tertunda"), std::string::npos) << res.body;
      }
      stored_by = i;
    }
    EXPECT_GE(stored_by, 0);
    // From the second round on an earlier pending file is always there to replace.
    if (round > 0) {
      // One upload refused gives 1, both accepted in turn give 2. In round 0 even 0 is right, as
      // nothing was pending yet.
      EXPECT_GE(replacing, 1);
    }
    std::ifstream in(pending, std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of bytes. A
    // mixture of the two uploads equals neither.
    EXPECT_TRUE(stored == first || stored == second) << stored.size();
  }
  // A partial file left behind by a refused or replaced upload would show up here under another
  // name.
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "kelvarind.db" || name == "kelvarind.db-wal" ||
                name == "kelvarind.db-shm" || name == "images" || name == "restore_pending.zip")
        << name;
  }
}

}  // namespace bktest
