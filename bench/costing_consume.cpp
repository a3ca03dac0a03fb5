// One sale line's FIFO consumption on a product whose history left 10,000 exhausted layers
// before its one open layer, beside a product with a single layer, in the same run. Each
// iteration is a whole document: BEGIN IMMEDIATE, the consumption (layer read, update, cost
// row), ROLLBACK. The bare figure is the same statements through SQLite's C API.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/costing/costing.hpp"
#include "core/db/migrations.hpp"
#include "core/db/schema.hpp"
#include "core/db/transaction.hpp"
#include "goal_reporter.hpp"

namespace {

namespace fs = std::filesystem;

// BIG: 10,000 exhausted layers, one a minute through 2020, then one open layer. ONE: a single
// open layer. Each has one sale line to own the cost rows.
constexpr const char* kFill = R"SQL(
PRAGMA foreign_keys = OFF;
BEGIN;
UPDATE app_settings SET skip_sample_products = 1;
INSERT INTO products (id, name, product_type, price_buy_base, stock_base) VALUES
  ('BIG', 'Banyak layer', 'barang', 100, 1000000000),
  ('ONE', 'Satu layer', 'barang', 100, 1000000000);
INSERT INTO sale_items (id, sale_id, product_id, product_name, unit_name, product_type, qty,
  qty_base, unit_price, subtotal) VALUES
  ('si-BIG', 's', 'BIG', 'Banyak layer', 'pcs', 'barang', 1, 1, 150, 150),
  ('si-ONE', 's', 'ONE', 'Satu layer', 'pcs', 'barang', 1, 1, 150, 150);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, qty_initial,
  qty_remaining, created_at)
SELECT kv_uuid(), 'BIG', 'purchase', NULL, 100, 5, 0,
  datetime('2020-01-01 00:00:00', '+' || i || ' minutes') FROM n;
INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, qty_initial,
  qty_remaining, created_at) VALUES
  ('open-BIG', 'BIG', 'purchase', NULL, 100, 1000000000, 1000000000, '2021-01-01 00:00:00'),
  ('open-ONE', 'ONE', 'purchase', NULL, 100, 1000000000, 1000000000, '2021-01-01 00:00:00');
COMMIT;
PRAGMA foreign_keys = ON;
ANALYZE;
)SQL";

struct Shop {
  fs::path dir;
  std::unique_ptr<kv::db::Connection> conn;

  // `open_index`: false drops the partial index of open layers, to show what it saves.
  explicit Shop(bool open_index) {
    dir = fs::temp_directory_path() /
          ("kv-bench-costing-" + std::to_string(::getpid()) + (open_index ? "-a" : "-b"));
    fs::create_directories(dir);
    std::string file = (dir / "kelvarind.db").string();
    {
      auto pool = kv::db::Pool::open(file);
      if (!pool) throw std::runtime_error(pool.error().message);
      auto c = (*pool)->acquire();
      if (!c || !kv::db::run_base_script(c->get())) throw std::runtime_error("schema");
      if (!kv::db::run_migrations(**pool)) throw std::runtime_error("migrations");
    }
    auto opened = kv::db::Connection::open(file);
    if (!opened) throw std::runtime_error(opened.error().message);
    conn = std::move(opened).value();
    if (!conn->exec(kFill)) throw std::runtime_error("fill");
    if (!open_index && !conn->exec("DROP INDEX idx_layers_open")) throw std::runtime_error("drop");
  }
  ~Shop() {
    conn.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Shop& shop(bool open_index) {
  static Shop with_index(true);
  static Shop without_index(false);
  return open_index ? with_index : without_index;
}

const char* product_of(const benchmark::State& state) {
  return state.range(0) == 1 ? "BIG" : "ONE";
}

// Arg 0: the product (0 ONE, 1 BIG); arg 1: the partial index of open layers (1 kept, 0 not).
void BM_SaleLineConsumption(benchmark::State& state) {
  Shop& s = shop(state.range(1) == 1);
  std::string product = product_of(state);
  std::string item = "si-" + product;
  for (auto _ : state) {
    auto tx = kv::db::Transaction::begin(*s.conn);
    if (!tx) {
      state.SkipWithError(tx.error().message.c_str());
      break;
    }
    auto done = kv::costing::consume_fifo_for_sale_item(
        tx->conn(), product, item, 1, [](double) { return std::string("short"); });
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      break;
    }
  }  // rolled back
}

// The sale's availability check: the sum over all of the product's layers.
void BM_LayerStock(benchmark::State& state) {
  Shop& s = shop(true);
  std::string product = product_of(state);
  for (auto _ : state) {
    auto stock = kv::costing::layer_stock(*s.conn, product);
    if (!stock) {
      state.SkipWithError(stock.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(*stock);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return stmt;
}

// The same statements on the ONE product through the C API, prepared once: the layer read, its
// update and the cost row, each document begun and rolled back.
class BareConsume {
 public:
  explicit BareConsume(sqlite3* db)
      : db_(db),
        begin_(prepare(db, "BEGIN IMMEDIATE")),
        rollback_(prepare(db, "ROLLBACK")),
        layers_(prepare(db,
                        "SELECT id, qty_remaining, unit_cost FROM inventory_layers "
                        "WHERE product_id = ? AND qty_remaining > 0 "
                        "ORDER BY created_at, rowid")),
        take_(prepare(
            db, "UPDATE inventory_layers SET qty_remaining = qty_remaining - ? WHERE id = ?")),
        cost_(prepare(db,
                      "INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, "
                      "unit_cost, subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)")) {}
  ~BareConsume() {
    for (sqlite3_stmt* stmt : {begin_, rollback_, layers_, take_, cost_}) sqlite3_finalize(stmt);
  }
  BareConsume(const BareConsume&) = delete;
  BareConsume& operator=(const BareConsume&) = delete;

  // Begins the document and consumes one unit; false with the error when the cost row fails.
  bool consume() {
    sqlite3_step(begin_);
    sqlite3_reset(begin_);
    sqlite3_bind_text(layers_, 1, "ONE", -1, SQLITE_STATIC);
    std::string id;
    double unit_cost = 0;
    while (sqlite3_step(layers_) == SQLITE_ROW) {
      id = reinterpret_cast<const char*>(sqlite3_column_text(layers_, 0));
      unit_cost = sqlite3_column_double(layers_, 2);
    }
    sqlite3_reset(layers_);
    sqlite3_bind_double(take_, 1, 1.0);
    sqlite3_bind_text(take_, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(take_);
    sqlite3_reset(take_);
    std::string cost_id = "bare-" + std::to_string(++n_);
    sqlite3_bind_text(cost_, 1, cost_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cost_, 2, "si-ONE", -1, SQLITE_STATIC);
    sqlite3_bind_text(cost_, 3, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(cost_, 4, 1.0);
    sqlite3_bind_double(cost_, 5, unit_cost);
    sqlite3_bind_double(cost_, 6, unit_cost);
    const bool ok = sqlite3_step(cost_) == SQLITE_DONE;
    sqlite3_reset(cost_);
    return ok;
  }
  void roll_back() {
    sqlite3_step(rollback_);
    sqlite3_reset(rollback_);
  }
  const char* error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* begin_;
  sqlite3_stmt* rollback_;
  sqlite3_stmt* layers_;
  sqlite3_stmt* take_;
  sqlite3_stmt* cost_;
  int n_ = 0;
};

void BM_BareSql(benchmark::State& state) {
  BareConsume bare(shop(true).conn->raw());
  for (auto _ : state) {
    if (!bare.consume()) {
      state.SkipWithError(bare.error());
      bare.roll_back();
      break;
    }
    bare.roll_back();
  }
}

// What a consumption of ONE left before its rollback: the open layer's remainder and the cost
// rows of its sale line (their ids aside).
std::string consumed_state(sqlite3* db) {
  std::string out;
  sqlite3_stmt* stmt = prepare(db,
                               "SELECT (SELECT qty_remaining FROM inventory_layers WHERE id = "
                               "'open-ONE'), layer_id, qty_base, unit_cost, subtotal_cost "
                               "FROM sale_item_costs WHERE sale_item_id = 'si-ONE' ORDER BY rowid");
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      out += text ? reinterpret_cast<const char*>(text) : "NULL";
      out += c + 1 < sqlite3_column_count(stmt) ? "|" : "\n";
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

// The program's consumption and the bare statements leave the same layer and cost rows.
bool same_consumption() {
  Shop& s = shop(true);
  std::string ours;
  {
    auto tx = kv::db::Transaction::begin(*s.conn);
    if (!tx || !kv::costing::consume_fifo_for_sale_item(
                   tx->conn(), "ONE", "si-ONE", 1, [](double) { return std::string("short"); })) {
      return false;
    }
    ours = consumed_state(s.conn->raw());
  }  // rolled back
  BareConsume bare(s.conn->raw());
  const bool consumed = bare.consume();
  const std::string theirs = consumed_state(s.conn->raw());
  bare.roll_back();
  if (!consumed || ours.empty() || ours != theirs) {
    std::fprintf(stderr, "the bare statements leave otherwise:\n%s-- against --\n%s", ours.c_str(),
                 theirs.c_str());
    return false;
  }
  return true;
}

BENCHMARK(BM_SaleLineConsumption)
    ->ArgNames({"big", "open_index"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_LayerStock)->ArgName("big")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSql)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Each run's time per iteration, for the ratios worked out across runs.
std::map<std::string, double> g_seconds;

void ratio_between(const char* what, const std::string& a, const std::string& b, double goal) {
  auto x = g_seconds.find(a);
  auto y = g_seconds.find(b);
  if (x == g_seconds.end() || y == g_seconds.end() || y->second <= 0) return;
  const double ratio = x->second / y->second;
  const std::string figure = kvbench::format("%.1f us against %.1f us", x->second, y->second);
  if (goal > 0) {
    kvbench::ratio_goal(what, figure, ratio, goal);
  } else {
    std::printf("%-58s %6.2f (%s)\n", what, ratio, figure.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!same_consumption()) return 1;
  kvbench::GoalReporter reporter({});
  reporter.on_run([](const benchmark::BenchmarkReporter::Run& run) {
    g_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string one = "BM_SaleLineConsumption/big:0/open_index:1/min_time:1.000";
  const std::string big = "BM_SaleLineConsumption/big:1/open_index:1/min_time:1.000";
  const std::string big_no_index = "BM_SaleLineConsumption/big:1/open_index:0/min_time:1.000";
  std::printf("\nratios\n");
  ratio_between("10,000 exhausted layers / one layer", big, one, 2);
  ratio_between("10,000 exhausted layers, no open-layer index / one layer", big_no_index, one, 0);
  ratio_between("one layer / bare SQL", one, "BM_BareSql/min_time:1.000", 0);
  ratio_between("layer stock: 10,001 layers / one layer", "BM_LayerStock/big:1",
                "BM_LayerStock/big:0", 0);
  return kvbench::finish_benchmarks(reporter);
}
