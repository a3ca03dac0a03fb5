// A disk that fails to write the database file back during a checkpoint: the real server sells
// from eight tills in bursts (a checkpoint after each) with a shim that fails one chosen
// write-back, write or sync of the file and lets the later ones succeed (fault_shim.cpp). From
// that moment every write is refused with the storage text while reads go on, /health says so,
// the error is logged with the file and its errno, nothing more is written to the file and the log
// is not started over. Started again on what reached the disk, the shop holds every sale it
// answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/db/storage.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace {

namespace fs = std::filesystem;

struct Fault {
  const char* call;
  int nth;
};

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
  for (int i = 0; i < 4; ++i) {
    const std::string id = kv::new_uuid();
    shop.goods.push_back(id);
    db.exec(
        "INSERT INTO products (id, name, product_type, base_unit_name, price_sell, stock_base) "
        "VALUES ('" +
        id + "', 'Barang " + std::to_string(i) + "', 'barang', 'pcs', 1500, 1000000)");
    db.exec(
        "INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, "
        "qty_remaining, created_at) VALUES ('" +
        kv::new_uuid() + "', '" + id +
        "', 'purchase', 900, 1000000, 1000000, '2024-01-01 08:00:00')");
  }
  shop.service = kv::new_uuid();
  db.exec("INSERT INTO products (id, name, product_type, price_sell) VALUES ('" + shop.service +
          "', 'Jasa', 'jasa', 2000)");
  return shop;
}

class DiskFault : public testing::TestWithParam<Fault> {};

TEST_P(DiskFault, StopsTheWritesAndLosesNothingAnswered) {
  const Fault fault = GetParam();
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

  const char* asan = std::getenv("ASAN_OPTIONS");
  kvtest::RunOptions options;
  options.set_env = {{"LD_PRELOAD", KV_FAULT_SHIM},
                     {"KV_FAULT_FILE", file.string()},
                     {"KV_FAULT_DISK", disk.string()},
                     {"KV_FAULT_CALL", fault.call},
                     {"KV_FAULT_NTH", std::to_string(fault.nth)},
                     // The server's sanitizer runtime need not come before the shim.
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  kvtest::Server server(data, {}, options);
  const std::string token = kvtest::login(server);
  ASSERT_FALSE(token.empty());

  // Bursts of eight tills, each followed by a quiet moment in which the log is copied, until
  // the first refusal, or a burst after the fault.
  const fs::path report = disk.string() + ".report";
  std::mutex mutex;
  std::vector<std::string> answered;
  std::atomic<int> refused{0};
  std::atomic<int> odd{0};
  bool faulted = false;
  for (int burst = 0; burst < 60 && refused == 0 && odd == 0 && !faulted; ++burst) {
    faulted = fs::exists(report);
    std::vector<std::thread> tills;
    for (int t = 0; t < 8; ++t) {
      tills.emplace_back([&, t] {
        for (int n = 0; n < 6 && refused == 0; ++n) {
          const auto res = server.post("/sales", shop.cart(t + n), token);
          if (res.status == 200) {
            std::lock_guard lock(mutex);
            answered.push_back(kvtest::str(res.json(), "id"));
          } else if (res.status == 503 && res.body == kv::db::kStorageFailedText) {
            ++refused;
          } else {
            ADD_FAILURE() << res.status << " " << res.body;
            ++odd;
            return;
          }
        }
      });
    }
    for (auto& till : tills) till.join();
    if (refused == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_EQ(odd, 0);
  ASSERT_FALSE(answered.empty());
  EXPECT_GT(refused, 0) << "no write was refused after " << answered.size() << " sales";

  // Every write is refused with the text, reads are answered.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/sales", shop.cart(0)}, {"/customers", "{\"name\":\"Pelanggan Baru\"}"}}) {
    const auto res = server.post(path, body, token);
    EXPECT_EQ(res.status, 503) << path << ": " << res.body;
    EXPECT_EQ(res.body, kv::db::kStorageFailedText) << path;
  }
  for (const std::string path : {"/sales", "/products", "/customers"}) {
    EXPECT_EQ(server.get(path, token).status, 200) << path;
  }
  // The server answers its health check, but not as a healthy one.
  const auto health = server.get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(kvtest::str(health.json(), "status"), "storage_failed");
  EXPECT_EQ(kvtest::str(health.json(), "message"), kv::db::kStorageFailedText);
  // Logged with the file and the errno.
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find(file.string()), std::string::npos) << log;
  EXPECT_NE(log.find("errno 5"), std::string::npos) << log;
  // Nothing reached the file after the fault, and the log was not started over.
  EXPECT_EQ(slurp(report), std::string("fault ") + fault.call + "\n");
  EXPECT_EQ(slurp(fs::path(disk.string() + ".wal-header")),
            slurp(file.string() + "-wal").substr(0, 32));

  // A power cut: the database file as the disk holds it, and the log.
  kill(server.pid(), SIGKILL);
  server.stop();
  const fs::path again = dir.path() / "again";
  fs::create_directories(again);
  fs::copy_file(disk, again / "kelvarind.db");
  fs::copy_file(file.string() + "-wal", again / "kelvarind.db-wal");

  kvtest::Server reopened(again);
  kvtest::Db db = kvtest::Db::in(again);
  EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
  for (const auto& id : answered) {
    ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM sale_items WHERE sale_id = '" + id + "'"), "3") << id;
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sales"), std::to_string(answered.size()));
  EXPECT_TRUE(kvtest::stock_matches_layers(db.conn()));
  // Writes are taken again, and the server is healthy.
  EXPECT_EQ(kvtest::str(reopened.get("/health").json(), "status"), "ok");
  const std::string again_token = kvtest::login(reopened);
  EXPECT_EQ(reopened.post("/sales", shop.cart(1), again_token).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Checkpoint, DiskFault,
                         testing::Values(Fault{"sync_file_range", 3}, Fault{"fdatasync", 2},
                                         Fault{"pwrite", 40}),
                         [](const auto& info) { return std::string(info.param.call); });

}  // namespace
