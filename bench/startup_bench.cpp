// Start-up on a large shop database: builds one with set-based SQL (products with units, sales
// with their lines), then times the starts that follow. The first of them finds work for the
// back-fills (base unit prices, opening layers); the next ones find none. Each start is set
// beside the bare part of it, measured right after it: opening the database through SQLite's C
// API and running the base script and the migrations' schema statements, nothing else; the
// ratio shows what the seeding, back-fills and repairs add. The fill plays an older version's
// data, so it takes the mark of sound data away and the start after it runs every repair; the
// starts after that are set beside a start of the fresh shop (its second, nothing to do): a
// start must not grow with the shop.
//
//   bench_startup [--products N] [--lines N] [--keep DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bare_start.hpp"
#include "core/db/data_dir.hpp"
#include "core/startup/repairs.hpp"
#include "core/startup/sequence.hpp"
#include "goal.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(kv::db::Connection& conn, const std::string& sql) {
  auto done = conn.exec(sql);
  if (!done) std::fprintf(stderr, "%s\n  -> %s\n", sql.c_str(), done.error().message.c_str());
  return done.ok();
}

// Products as an older version left them: base units without prices, stock without layers.
std::string fill_sql(long products, long lines) {
  const long lines_per_sale = 4;
  const long sales = (lines + lines_per_sale - 1) / lines_per_sale;
  std::string p = std::to_string(products);
  std::string s = std::to_string(sales);
  std::string l = std::to_string(lines);
  return R"SQL(
BEGIN;
INSERT OR IGNORE INTO users (id, username, password_hash, name, role)
  VALUES ('bench-user', 'bench', 'x', 'Bench', 'owner');
INSERT INTO categories (id, name) VALUES ('bench-cat', 'Bench');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" +
         p + R"SQL()
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
                      stock_base, min_stock_base, category_id)
  SELECT printf('p%07d', i), 'Produk ' || i, printf('BRG-%05d', i % 100000), 'barang', 'pcs',
         1000 + i % 500, 1500 + i % 700, i % 50, 5, 'bench-cat' FROM n;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, is_base, is_default_sale)
  SELECT 'u' || substr(id, 2), id, 'pcs', 1, '899' || substr(id, 2), 1, 1 FROM products WHERE id LIKE 'p%';
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, price_buy, price_sell, is_base)
  SELECT 'd' || substr(id, 2), id, 'dus', 24, price_buy_base * 24, price_sell * 24, 0
  FROM products WHERE id LIKE 'p%';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" +
         s + R"SQL()
INSERT INTO sales (id, invoice_no, subtotal, total, payment_method, paid_amount, created_by, created_at)
  SELECT printf('s%07d', i), printf('JL-%08d', i), 6000, 6000, 'tunai', 6000, 'bench-user',
         datetime('2024-01-01', '+' || (i % 700) || ' days', '+' || (i % 86400) || ' seconds')
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" +
         l + R"SQL( - 1)
INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name, product_type,
                        qty, qty_base, unit_price, subtotal)
  SELECT printf('i%08d', i), printf('s%07d', i / 4 + 1), printf('p%07d', (i * 7919) % )SQL" +
         p + R"SQL( + 1),
         printf('u%07d', (i * 7919) % )SQL" +
         p + R"SQL( + 1), 'Produk', 'pcs', 'barang', 1, 1, 1500, 1500
  FROM n;
COMMIT;
)SQL";
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  long products = 200000;
  long lines = 1000000;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--products") products = std::atol(argv[i + 1]);
    if (arg == "--lines") lines = std::atol(argv[i + 1]);
    if (arg == "--keep") keep = argv[i + 1];
  }
  fs::path dir = keep.empty() ? fs::temp_directory_path() / ("kv-bench-" + std::to_string(getpid()))
                              : fs::path(keep);
  fs::remove_all(dir);
  kv::db::set_data_dir_override(dir);

  auto t0 = Clock::now();
  {
    auto pool = kv::startup::init_db();
    if (!pool) {
      std::fprintf(stderr, "first start: %s\n", pool.error().message.c_str());
      return 1;
    }
    const double first = seconds_since(t0);
    // Beside it the bare making of a new file: SQLite's schema on a new file, syncing as SQLite
    // does by default. The first start makes its shop whole before it syncs it once.
    const double bare = kvbench::bare_start(dir / "bare-new.db");
    std::printf(
        "first start (new database):          %8.3f s   bare new file + schema %7.3f s   "
        "ratio %6.1f\n",
        first, bare, first / bare);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(dir / ("bare-new.db" + std::string(suffix)));
    }
  }
  double fresh = 0;
  {
    auto t = Clock::now();
    auto pool = kv::startup::init_db();
    if (!pool) return 1;
    fresh = seconds_since(t);
    std::printf("fresh shop, next start:              %8.3f s\n", fresh);
    auto t1 = Clock::now();
    auto conn = (*pool)->acquire();
    if (!conn || !run(conn->get(), fill_sql(products, lines)) ||
        !run(conn->get(), kv::startup::kForgetSoundDataSql)) {
      return 1;
    }
    std::printf("build %ld products, %ld sale lines: %8.3f s\n", products, lines,
                seconds_since(t1));
  }
  std::error_code ec;
  std::printf("database file: %.1f MiB\n",
              static_cast<double>(fs::file_size(dir / "kelvarind.db", ec)) / (1024.0 * 1024.0));
  for (int start = 2; start <= 4; ++start) {
    auto t = Clock::now();
    auto pool = kv::startup::init_db();
    if (!pool) {
      std::fprintf(stderr, "start %d: %s\n", start, pool.error().message.c_str());
      return 1;
    }
    double took = seconds_since(t);
    long long layers = -1;
    long long priced = -1;
    if (start == 2) {
      auto conn = (*pool)->acquire();
      if (!conn) return 1;
      auto l = (*conn)->query_int("SELECT COUNT(*) FROM inventory_layers");
      auto p = (*conn)->query_int(
          "SELECT COUNT(*) FROM product_units WHERE is_base = 1 AND price_sell IS NOT NULL");
      layers = l ? *l : -1;
      priced = p ? *p : -1;
    }
    pool->reset();
    double bare = kvbench::bare_start(dir / "kelvarind.db");
    std::printf(
        "start %d%s %8.3f s   bare open + schema checks %7.3f s   ratio %6.1f   "
        "/ fresh shop's start %5.2f%s\n",
        start, start == 2 ? " (back-fills find work):" : " (nothing to do):       ", took, bare,
        took / bare, fresh > 0 ? took / fresh : 0.0, start == 2 ? "" : " (goal <= 3)");
    if (start == 2) {
      std::printf("  opening layers: %lld, priced base units: %lld\n", layers, priced);
    } else if (fresh > 0) {
      kvbench::ratio_goal(
          "start " + std::to_string(start) + " over sound data / fresh shop's start",
          kvbench::format("%.3f s against %.3f s", took, fresh), took / fresh, 3);
    }
  }
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
