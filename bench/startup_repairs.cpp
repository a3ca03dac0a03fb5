// Start-up seeding and repairs on a large shop: 1,000,000 sale cost records over 20,000
// purchase layers. The steady state (nothing to repair) is what every start pays; it is set
// beside one bare read of every row the repairs look at, through SQLite's C API in the same
// run, so the ratio counts the passes the repairs make over the data.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bare.hpp"
#include "core/db/migrations.hpp"
#include "core/db/schema.hpp"
#include "core/startup/seeding.hpp"
#include "goal_reporter.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFill = R"SQL(
PRAGMA foreign_keys = OFF;
BEGIN;
INSERT INTO users (id, username, password_hash, name, role) VALUES ('u1', 'kasir', 'x', 'K', 'kasir');
UPDATE app_settings SET skip_sample_products = 1;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, unit_name, qty,
  qty_base, unit_cost, subtotal)
SELECT 'pi' || i, 'pu', 'p', 'u', 'X', 'pcs', 10, 10, 100, 1000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, qty_initial,
  qty_remaining)
SELECT 'L' || i, 'p', 'purchase', 'pi' || i, 120, 10, 5 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
SELECT kv_uuid(), 'si' || i, 'L' || (1 + i % 20000), 2, 120, 240 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, note)
SELECT kv_uuid(), 'p', -1, 'sale', 's' || i, 'Penjualan' FROM n;
COMMIT;
PRAGMA foreign_keys = ON;
)SQL";

struct LargeShop {
  fs::path dir;
  kv::db::PoolPtr pool;

  LargeShop() {
    dir = fs::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto opened = kv::db::Pool::open((dir / "kelvarind.db").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    pool = *opened;
    auto conn = pool->acquire();
    if (!conn || !kv::db::run_base_script(conn->get())) throw std::runtime_error("schema");
    if (!kv::db::run_migrations(*pool)) throw std::runtime_error("migrations");
    if (!conn->get().exec(kFill)) throw std::runtime_error("fill");
  }
  ~LargeShop() {
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void run_once(LargeShop& shop) {
  auto done = kv::startup::seed_and_repair(*shop.pool);
  if (!done) throw std::runtime_error(done.error().message);
}

// Every row of the tables the seeding and repairs read, read once: the sums of what the
// repairs set.
constexpr const char* kBareScan =
    "SELECT (SELECT SUM(unit_cost) FROM inventory_layers), "
    "(SELECT SUM(subtotal_cost) FROM sale_item_costs), "
    "(SELECT SUM(subtotal) FROM purchase_items), "
    "(SELECT COUNT(note) FROM stock_movements), "
    "(SELECT COUNT(unit_name) FROM product_units), (SELECT COUNT(stock_base) FROM products)";

// The same sums as the repairs must leave them, worked out from what they start from: a
// purchase layer costs its line's cost per base unit, a cost record its layer's cost, and the
// movements of a sale that is gone are dropped.
constexpr const char* kRepairedSums =
    "WITH cost(id, unit_cost) AS (SELECT l.id, COALESCE(CAST(p.subtotal AS REAL) / p.qty_base, "
    "l.unit_cost) FROM inventory_layers l LEFT JOIN purchase_items p ON l.source_type = "
    "'purchase' AND p.id = l.source_id AND p.qty_base > 0) "
    "SELECT (SELECT SUM(unit_cost) FROM cost), "
    "(SELECT SUM(c.qty_base * cost.unit_cost) FROM sale_item_costs c JOIN cost ON cost.id = "
    "c.layer_id), "
    "(SELECT SUM(subtotal) FROM purchase_items), "
    "(SELECT COUNT(note) FROM stock_movements m WHERE EXISTS (SELECT 1 FROM sales s WHERE s.id = "
    "m.reference_id)), "
    "(SELECT COUNT(unit_name) FROM product_units), (SELECT COUNT(stock_base) FROM products)";

// The one row of `sql` on the shop's file, its columns as text.
std::string read_row(const LargeShop& shop, const char* sql) {
  sqlite3* bare = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_open_v2((shop.dir / "kelvarind.db").c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) ==
          SQLITE_OK &&
      sqlite3_prepare_v2(bare, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      out += text ? reinterpret_cast<const char*>(text) : "NULL";
      out += '|';
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(bare);
  return out;
}

std::string bare_scan(const LargeShop& shop) {
  return read_row(shop, kBareScan);
}

// The scan after a start must read the sums the repairs are to leave.
bool repaired_as_expected(benchmark::State& state, const std::string& scanned,
                          const std::string& expected) {
  if (!expected.empty() && scanned == expected) return true;
  state.SkipWithError(
      ("the scan reads " + scanned + ", the repairs are to leave " + expected).c_str());
  return false;
}

// The first start reprices every layer and cost record and drops the orphaned movements.
void BM_FirstStartRepairsEverything(benchmark::State& state) {
  kvbench::RatioTimer timer;
  for (auto _ : state) {
    LargeShop shop;
    const std::string expected = read_row(shop, kRepairedSums);
    if (bare_scan(shop) == expected) {
      state.SkipWithError("the shop needs no repair");
      break;
    }
    timer.real(state, [&] { run_once(shop); });
    std::string scanned;
    timer.bare("scan", [&] { scanned = bare_scan(shop); });
    if (!repaired_as_expected(state, scanned, expected)) break;
  }
  timer.report(state);
}

void BM_LaterStartOverSoundData(benchmark::State& state) {
  LargeShop shop;
  const std::string expected = read_row(shop, kRepairedSums);
  run_once(shop);
  kvbench::RatioTimer timer;
  for (auto _ : state) {
    timer.real(state, [&] { run_once(shop); });
    std::string scanned;
    timer.bare("scan", [&] { scanned = bare_scan(shop); });
    if (!repaired_as_expected(state, scanned, expected)) break;
  }
  timer.report(state);
}

}  // namespace

BENCHMARK(BM_FirstStartRepairsEverything)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_LaterStartOverSoundData)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvbench::GoalReporter reporter({});
  return kvbench::run_benchmarks(reporter);
}
