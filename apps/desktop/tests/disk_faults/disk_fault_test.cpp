// A disk that fails one call of the database file, its log or its shared-memory index: the real
// server sells from eight tills in bursts (a checkpoint after each), while customers are added,
// with a shim that fails one
// chosen write-back, write, sync or truncation with EIO, ENOSPC or EDQUOT and lets the later ones
// succeed (fault_shim.cpp). From that moment every write is refused with the storage text while
// reads go on, /health says so, the error is logged with the file, the call and its errno, and the
// log is not started over. The program then ends (killed, closed, or by a power cut: what reached
// the disk is all there is) and is started again: every sale answered 200 is there whole, no sale
// refused is there, and a sale answered in doubt, sent again with its key, is there once; so for
// the customers, whose in doubt is there at most once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/db/data_dir.hpp"
#include "core/db/storage.hpp"
#include "core/sales/sale_create.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace {

namespace fs = std::filesystem;

// How the program ends after the fault.
enum class End { kill, close, power_cut };

struct Fault {
  const char* name;
  const char* target;  // the failing file: "" the database file, "-wal" its log, "-shm" its index
  const char* call;
  int nth;
  int err;
  End end;
  // A reader of another process holds the log open, so that it outgrows the index's first
  // region and the writer maps another.
  bool long_log = false;
};

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The report's lines about the database file itself ("after <call>" without a suffix).
std::vector<std::string> after_on_file(const std::string& report) {
  std::vector<std::string> out;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("after ") && line.find('-') == std::string::npos) out.push_back(line);
  }
  return out;
}

// Goods with stock in one layer each, and a service; a sale takes two goods and the service.
struct Shop {
  std::vector<std::string> goods;
  std::string service;
  std::string cart(int n) const {
    auto line = [](const std::string& id, int qty) {
      return "{\"product_id\":\"" + id + "\",\"qty\":" + std::to_string(qty) + "}";
    };
    return "{\"items\":[" + line(goods[n % goods.size()], 2) + "," +
           line(goods[(n + 1) % goods.size()], 1) + "," + line(service, 1) +
           "],\"payment_method\":\"tunai\",\"paid_amount\":100000}";
  }
};

Shop stock_shop(kvtest::Db& db) {
  Shop shop;
  for (int i = 0; i < 4; ++i)
    shop.goods.push_back(kvtest::stocked_goods(db, "Barang " + std::to_string(i)));
  shop.service = kv::new_uuid();
  db.exec("INSERT INTO products (id, name, product_type, price_sell) VALUES ('" + shop.service +
          "', 'Jasa', 'jasa', 2000)");
  return shop;
}

// A sale sent with its till's key, and what it was answered.
struct Sent {
  std::string key;
  std::string cart;
  std::string id;  // answered 200
};

struct Answers {
  std::mutex mutex;
  std::vector<Sent> sold, refused, in_doubt;
  // Customers written beside the sales, by name.
  std::vector<std::string> written, not_written, written_in_doubt;
  std::atomic<int> odd{0};
  bool any_failed() {
    std::lock_guard lock(mutex);
    return !refused.empty() || !in_doubt.empty() || odd > 0;
  }
};

kvtest::Response sell(const kvtest::Server& server, const std::string& token,
                      const std::string& key, const std::string& cart) {
  return server.request("POST", "/sales", cart,
                        {{"Authorization", "Bearer " + token},
                         {"Content-Type", "application/json"},
                         {"Idempotency-Key", key}});
}

std::string keyed_count(kvtest::Db& db, const std::string& key) {
  return db.scalar("SELECT COUNT(*) FROM sales WHERE idempotency_key = '" + key + "'").value();
}

// How the server runs with the shim: it fails the `nth` `call` of the database file `file` (or of
// its `target`, "-wal" or "-shm") with `err`, keeping its image of the disk in `disk`, counting
// calls only once `arm` exists when one is given.
kvtest::RunOptions with_fault(const fs::path& file, const fs::path& disk, const std::string& target,
                              const std::string& call, int nth = 1, int err = EIO,
                              const std::optional<fs::path>& arm = std::nullopt) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  kvtest::RunOptions options;
  options.set_env = {{"LD_PRELOAD", KV_FAULT_SHIM},
                     {"KV_FAULT_FILE", file.string()},
                     {"KV_FAULT_DISK", disk.string()},
                     {"KV_FAULT_TARGET", target},
                     {"KV_FAULT_CALL", call},
                     {"KV_FAULT_NTH", std::to_string(nth)},
                     {"KV_FAULT_ERRNO", std::to_string(err)},
                     // The server's sanitizer runtime need not come before the shim.
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  if (arm) options.set_env.emplace_back("KV_FAULT_ARM", arm->string());
  return options;
}

class DiskFault : public testing::TestWithParam<Fault> {};

// The refusal names the file that failed first: the log, or the database file (its index too).
std::string refusal_of(const Fault& fault) {
  return std::string(std::string_view(fault.target) == "-wal" ? kv::db::kStorageLogFailedText
                                                              : kv::db::kStorageFailedText);
}

TEST_P(DiskFault, StopsTheWritesAndEveryAnswerHoldsAfterTheEnd) {
  const Fault fault = GetParam();
  const std::string refusal = refusal_of(fault);
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path file = data / "kelvarind.db";
  // A first run makes the shop; closed, its log is in the file.
  { kvtest::Server first(data); }
  Shop shop;
  {
    kvtest::Db db = kvtest::Db::in(data);
    shop = stock_shop(db);
  }
  const fs::path disk = dir.path() / "disk.db";
  fs::copy_file(file, disk);
  const fs::path arm = dir.path() / "armed";

  const kvtest::RunOptions options =
      with_fault(file, disk, fault.target, fault.call, fault.nth, fault.err, arm);
  std::optional<kvtest::Server> server(std::in_place, data, std::vector<std::string>{}, options);
  const std::string token = kvtest::login(*server);
  ASSERT_FALSE(token.empty());
  // Two sales answered before the disk fails, so that some must be there after the end whichever
  // commit the fault hits first.
  Answers answers;
  for (int t = 0; t < 2; ++t) {
    Sent sent{kv::new_uuid(), shop.cart(t), ""};
    const auto res = sell(*server, token, sent.key, sent.cart);
    ASSERT_EQ(res.status, 200) << res.body;
    sent.id = kvtest::str(res.json(), "id");
    answers.sold.push_back(std::move(sent));
  }
  std::optional<kvtest::Db> reader;
  if (fault.long_log) {
    reader.emplace(kvtest::Db::in(data));
    reader->exec("BEGIN; SELECT COUNT(*) FROM sales;");
  }
  std::ofstream(arm).put('\n');

  // Bursts of eight tills, each followed by a quiet moment in which the log is copied, until an
  // answer other than a sale.
  for (int burst = 0; burst < 400 && !answers.any_failed(); ++burst) {
    std::vector<std::thread> tills;
    for (int t = 0; t < 8; ++t) {
      tills.emplace_back([&, t] {
        for (int n = 0; n < 6 && !answers.any_failed(); ++n) {
          Sent sent{kv::new_uuid(), shop.cart(t + n), ""};
          const auto res = sell(*server, token, sent.key, sent.cart);
          std::lock_guard lock(answers.mutex);
          if (res.status == 200) {
            sent.id = kvtest::str(res.json(), "id");
            answers.sold.push_back(std::move(sent));
          } else if (res.status == 503 && res.body == refusal) {
            answers.refused.push_back(std::move(sent));
          } else if (res.status == 503 && res.body == kv::sales::kSaleInDoubtText) {
            answers.in_doubt.push_back(std::move(sent));
          } else {
            ADD_FAILURE() << res.status << " " << res.body;
            ++answers.odd;
          }
        }
      });
    }
    // The back office adds customers meanwhile.
    tills.emplace_back([&] {
      for (int n = 0; n < 6 && !answers.any_failed(); ++n) {
        const std::string name = "Pelanggan " + kv::new_uuid();
        const auto res = server->post("/customers", "{\"name\":\"" + name + "\"}", token);
        std::lock_guard lock(answers.mutex);
        if (res.status == 200) {
          answers.written.push_back(name);
        } else if (res.status == 503 && res.body == refusal) {
          answers.not_written.push_back(name);
        } else if (res.status == 503 && res.body == kv::db::kInDoubtText) {
          answers.written_in_doubt.push_back(name);
        } else {
          ADD_FAILURE() << res.status << " " << res.body;
          ++answers.odd;
        }
      }
    });
    for (auto& till : tills) till.join();
    if (!fault.long_log && !answers.any_failed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  reader.reset();
  ASSERT_EQ(answers.odd, 0);
  ASSERT_TRUE(answers.any_failed()) << "no sale failed after " << answers.sold.size();

  // Every write is refused with the text, the deletion of an expense too; reads are answered.
  for (const auto& [method, path, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/sales", shop.cart(0)},
           {"POST", "/customers", "{\"name\":\"Pelanggan Baru\"}"},
           {"DELETE", "/expenses/" + kv::new_uuid(), ""}}) {
    const auto res = server->request(
        method, path, body,
        {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 503) << method << " " << path << ": " << res.body;
    EXPECT_EQ(res.body, refusal) << method << " " << path;
  }
  for (const std::string path : {"/sales", "/products", "/customers"}) {
    EXPECT_EQ(server->get(path, token).status, 200) << path;
  }
  // A sale in doubt sent again is still in doubt, whatever else is refused.
  if (!answers.in_doubt.empty()) {
    const Sent& again = answers.in_doubt.front();
    const auto res = sell(*server, token, again.key, again.cart);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.body, kv::sales::kSaleInDoubtText);
    // Asked whether its key holds a sale, the server cannot say before the next start.
    const auto asked = server->get("/sales?idempotency_key=" + again.key, token);
    EXPECT_EQ(asked.status, 503);
    EXPECT_EQ(asked.body, kv::sales::kSaleInDoubtText);
  }
  // The server answers its health check, but not as a healthy one.
  const auto health = server->get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(kvtest::str(health.json(), "status"), "storage_failed");
  EXPECT_EQ(kvtest::str(health.json(), "message"), refusal);
  if (std::string_view(fault.target) == "-wal") {
    EXPECT_EQ(refusal.find("Data aman di log"), std::string::npos);
  }
  // One line, with the failing file, the call and the errno.
  const std::string log = server->stderr_text();
  ASSERT_NE(log.find("Penyimpanan gagal: "), std::string::npos) << log;
  const std::string line = log.substr(log.find("Penyimpanan gagal: "));
  EXPECT_EQ(line.find("Penyimpanan gagal: ", 1), std::string::npos) << log;
  EXPECT_NE(line.find(file.string() + fault.target + " gagal"), std::string::npos) << log;
  EXPECT_NE(line.find("errno " + std::to_string(fault.err) + ")"), std::string::npos) << log;
  // The log was not started over; after a fault of the file, nothing more reached it.
  const std::string report = slurp(disk.string() + ".report");
  EXPECT_TRUE(report.starts_with(std::string("fault ") + fault.call + "\n")) << report;
  if (std::string(fault.target).empty()) {
    EXPECT_TRUE(after_on_file(report).empty()) << report;
  }
  EXPECT_EQ(slurp(fs::path(disk.string() + ".wal-header")),
            slurp(file.string() + "-wal").substr(0, 32));

  fs::path again = data;
  switch (fault.end) {
    case End::kill:
      kill(server->pid(), SIGKILL);
      server.reset();
      break;
    case End::close:
      server.reset();
      break;
    case End::power_cut:
      // What the disk holds of the file and of the log.
      kill(server->pid(), SIGKILL);
      server.reset();
      again = dir.path() / "again";
      fs::create_directories(again);
      fs::copy_file(disk, again / "kelvarind.db");
      fs::copy_file(disk.string() + "-wal", again / "kelvarind.db-wal");
      break;
  }

  kvtest::Server reopened(again);
  kvtest::Db db = kvtest::Db::in(again);
  EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
  for (const Sent& sold : answers.sold) {
    ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM sale_items WHERE sale_id = '" + sold.id + "'"), "3")
        << sold.id;
  }
  for (const Sent& refused : answers.refused) EXPECT_EQ(keyed_count(db, refused.key), "0");
  auto customers = [&](const std::string& name) {
    return db.scalar("SELECT COUNT(*) FROM customers WHERE name = '" + name + "'").value();
  };
  for (const auto& name : answers.written) EXPECT_EQ(customers(name), "1") << name;
  for (const auto& name : answers.not_written) EXPECT_EQ(customers(name), "0") << name;
  for (const auto& name : answers.written_in_doubt) EXPECT_LE(customers(name), "1") << name;
  // A sale in doubt is there or not; sent again with its key it is there once, as it was.
  const std::string token_again = kvtest::login(reopened);
  for (const Sent& doubted : answers.in_doubt) {
    const auto kept =
        db.scalar("SELECT id FROM sales WHERE idempotency_key = '" + doubted.key + "'");
    // After the start the list says it: the sale the key made, or none.
    const auto asked = reopened.get("/sales?idempotency_key=" + doubted.key, token_again);
    ASSERT_EQ(asked.status, 200) << asked.body;
    EXPECT_EQ(asked.json().find("total")->as_int(), kept ? 1 : 0);
    const auto res = sell(reopened, token_again, doubted.key, doubted.cart);
    ASSERT_EQ(res.status, 200) << res.body;
    if (kept) {
      EXPECT_EQ(kvtest::str(res.json(), "id"), *kept);
    }
    EXPECT_EQ(keyed_count(db, doubted.key), "1");
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sales"),
            std::to_string(answers.sold.size() + answers.in_doubt.size()));
  EXPECT_TRUE(kvtest::stock_matches_layers(db.conn()));
  // Writes are taken again, and the server is healthy.
  EXPECT_EQ(kvtest::str(reopened.get("/health").json(), "status"), "ok");
  EXPECT_EQ(sell(reopened, token_again, kv::new_uuid(), shop.cart(1)).status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, DiskFault,
    testing::Values(
        // The checkpoint's write-back of the database file.
        Fault{"file_range_sync", "", "sync_file_range", 3, EIO, End::power_cut},
        Fault{"file_sync", "", "fdatasync", 2, EIO, End::power_cut},
        Fault{"file_write", "", "pwrite", 40, EIO, End::power_cut},
        Fault{"file_full", "", "pwrite", 20, ENOSPC, End::kill},
        // The log: a commit's sync, and its gathered writes.
        Fault{"log_sync_kill", "-wal", "fdatasync", 3, EIO, End::kill},
        Fault{"log_sync_power_cut", "-wal", "fdatasync", 3, EIO, End::power_cut},
        Fault{"log_sync_full_close", "-wal", "fdatasync", 5, ENOSPC, End::close},
        Fault{"log_write_quota", "-wal", "pwrite", 4, EDQUOT, End::power_cut},
        Fault{"log_write_full_kill", "-wal", "pwrite", 9, ENOSPC, End::kill},
        // The index grows by a region as the log outgrows the first.
        Fault{"index_grows_kill", "-shm", "pwrite", 1, EIO, End::kill, true},
        Fault{"index_full_close", "-shm", "pwrite", 1, ENOSPC, End::close, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that fails a read of the database file: the answer says so, never that the shop is
// damaged; the reads after it are answered and writes are taken.
TEST(DiskReadFault, AFailedReadSaysWhatItIs) {
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  { kvtest::Server first(data); }
  const fs::path arm = dir.path() / "armed";
  const kvtest::RunOptions options =
      with_fault(data / "kelvarind.db", dir.path() / "disk.db", "", "pread", 1, EIO, arm);
  kvtest::Server server(data, {}, options);
  const std::string token = kvtest::login(server);
  std::ofstream(arm).put('\n');
  std::optional<kvtest::Response> failed;
  for (int round = 0; round < 50 && !failed; ++round) {
    for (const std::string path : {"/products", "/sales", "/customers", "/suppliers", "/expenses",
                                   "/purchases", "/stock-adjustments", "/users"}) {
      auto res = server.get(path, token);
      if (res.status != 200) {
        failed = std::move(res);
        break;
      }
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_TRUE(failed->body.starts_with(std::string(kv::db::kReadFailedText) +
                                       ": Input/output error (errno 5)"))
      << failed->body;
  EXPECT_EQ(server.get("/products", token).status, 200);
  EXPECT_EQ(server.post("/customers", "{\"name\":\"Pelanggan\"}", token).status, 200);
  EXPECT_EQ(kvtest::str(server.get("/health").json(), "status"), "ok");
}

// A disk that fails the start: the index cannot be made (the start stops with the storage text
// and the failing file), or the file cannot be read (the start says so, not that the shop is
// damaged). The next start on a sound disk opens the shop.
TEST(DiskFaultAtStart, TheStartSaysWhatTheDiskDid) {
  struct Case {
    const char* target;
    const char* call;
    std::string said;
  };
  for (const Case& c :
       {Case{"-shm", "ftruncate", std::string(kv::db::kStorageFailedText)},
        Case{"", "pread",
             std::string(kv::db::kReadFailedText) + ": Input/output error (errno 5)"}}) {
    SCOPED_TRACE(c.call);
    kvtest::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    { kvtest::Server first(data); }
    const fs::path file = data / "kelvarind.db";
    const kvtest::RunOptions options = with_fault(file, dir.path() / "disk.db", c.target, c.call);
    const auto run = kvtest::run_server_to_exit(data, {}, 120, options);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("Failed to init database: " + c.said), std::string::npos) << run.err;
    if (std::string(c.target) == "-shm") {
      EXPECT_NE(run.err.find(file.string() + "-shm gagal"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("errno 5)"), std::string::npos) << run.err;
    }

    kvtest::Server again(data);
    EXPECT_EQ(kvtest::str(again.get("/health").json(), "status"), "ok");
  }
}

// A read of the log that the disk fails while the start replays it or copies it back: the start
// ends saying it is a read, never a write that failed, at whichever read it comes, and stops
// nothing: the next start on a sound disk opens the shop with every row the log held.
TEST(DiskFaultAtStart, AFailedReadOfTheLogIsToldAsARead) {
  kvtest::TempDir dir;
  const fs::path kept = dir.path() / "kept";
  fs::create_directories(kept);
  {
    kvtest::Server first(kept);
    const std::string token = kvtest::login(first);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(
          first.post("/customers", "{\"name\":\"Pelanggan " + std::to_string(i) + "\"}", token)
              .status,
          200);
    }
    // Killed: the log is left as it is, to be replayed and copied by the next start.
    kill(first.pid(), SIGKILL);
  }
  const auto frames = static_cast<int>((fs::file_size(kept / "kelvarind.db-wal") - 32) / 4120);
  ASSERT_GT(frames, 4);
  int told = 0;
  for (const int nth :
       {1, 2, frames / 2, frames + 1, frames + 2, frames + frames / 2, 2 * frames}) {
    SCOPED_TRACE("read " + std::to_string(nth) + " of the log");
    const fs::path data = dir.path() / ("data-" + std::to_string(nth));
    fs::copy(kept, data, fs::copy_options::recursive);
    const fs::path disk = dir.path() / ("disk-" + std::to_string(nth));
    const kvtest::RunOptions options =
        with_fault(data / "kelvarind.db", disk, "-wal", "pread", nth);
    std::string said;
    try {
      kvtest::Server started(data, {}, options);
      said = started.stderr_text();
    } catch (const std::exception& e) {
      said = e.what();
      EXPECT_NE(said.find("Failed to init database: " + std::string(kv::db::kReadFailedText) +
                          ": Input/output error (errno 5)"),
                std::string::npos)
          << said;
    }
    EXPECT_EQ(said.find("Penyimpanan gagal"), std::string::npos) << said;
    if (slurp(disk.string() + ".report").starts_with("fault pread")) ++told;

    kvtest::Server again(data);
    EXPECT_EQ(kvtest::str(again.get("/health").json(), "status"), "ok");
    EXPECT_EQ(kvtest::query_file(data / "kelvarind.db",
                                 "SELECT COUNT(*) FROM customers WHERE name LIKE 'Pelanggan %'"),
              "40");
  }
  // The reads of the replay and of the copy both met their fault.
  EXPECT_GE(told, 5);
}

// A data folder on a file system that takes no locks (some network shares): the start ends
// before it makes or opens anything there, saying why and what to do.
TEST(DiskFaultAtStart, AFolderThatTakesNoLocksEndsTheStartSayingWhy) {
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  const kvtest::RunOptions options =
      with_fault(data / "kelvarind.db", dir.path() / "disk.db", "", "flock", 1, ENOLCK);
  const auto run = kvtest::run_server_to_exit(data, {}, 120, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, kv::db::data_dir_without_locks_text(
                         data, "sistem berkas tidak mendukung penguncian file") +
                         "\n");
  EXPECT_NE(run.err.find("Pakai folder data di disk lokal PC ini"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(data));
}

}  // namespace
