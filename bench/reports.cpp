// The reports on a large shop: two years of trade (1,000,000 sale lines in 250,000 sales, 5 %
// on credit with payments, 1 % returned, 100,000 purchase lines, 10,000 corrections and
// usages, 20,000 expenses, with the movements and cost rows the writers make), built with
// set-based SQL. Each report and the dashboard, over the last month and the last year, through
// HTTP against the same statements with the same binds run bare through SQLite's C API in the
// same run; the ratio is HTTP over bare (medians).
//
//   bench_reports [--keep DIR] [--min-seconds S] [--only PATH-PART]
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/reports/frame.hpp"
#include "core/util/dates.hpp"
#include "goal.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"
#include "traced.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kvbench::days_ago;
using kvbench::die;
using kvbench::median;

namespace {

// Clock is steady_clock, so a change of the system time during a run neither shortens nor
// stretches a measurement. The build time and the time limit of the measuring loop both come from
// here.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shop, as the document writers leave it: every sale line with its movement, every goods
// line with its cost rows, layers of the purchase lines, credit documents with their debts and
// payments, returns with their lines, costs and movements, corrections and usages with their
// internal expenses. The documents run from 730 days ago to now.
constexpr const char* kFill = R"SQL(
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TEMP TABLE span AS SELECT datetime('now', '-730 days') AS start, 63072000 AS secs;
INSERT OR IGNORE INTO users (id, username, password_hash, name, role)
  VALUES ('bench-user', 'bench', 'x', 'Bench', 'owner');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO categories (id, name) SELECT 'cat' || i, 'Kategori ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
                      min_stock_base, category_id)
  SELECT printf('p%05d', i), 'Produk ' || i, printf('BRG-%05d', i),
         CASE WHEN i % 25 = 0 THEN 'jasa' ELSE 'barang' END, 'pcs', 1000 + i % 500,
         1500 + i % 700, CASE WHEN i % 3 = 0 THEN 10 END, 'cat' || (i % 20 + 1) FROM n;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, is_base, is_default_sale)
  SELECT 'u' || id, id, 'pcs', 1, 1, 1 FROM products WHERE id LIKE 'p%';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO customers (id, name) SELECT printf('c%04d', i), 'Pelanggan ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO suppliers (id, name) SELECT printf('sp%03d', i), 'Pemasok ' || i FROM n;

-- Purchases: 10,000 of 10 lines, 5 % on credit; a layer and a movement per line.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO purchases (id, invoice_no, supplier_id, payment_method, payment_status, created_by,
                       created_at)
  SELECT printf('pu%05d', i), printf('BL-%08d', i), printf('sp%03d', i % 100 + 1),
         CASE WHEN i % 20 = 0 THEN 'kredit' ELSE 'tunai' END,
         CASE WHEN i % 20 = 0 THEN 'partial' ELSE 'paid' END, 'bench-user',
         datetime(span.start, '+' || (i * 6307) || ' seconds') FROM n, span;
WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j < 99999),
  k(j, p) AS (SELECT j, (j * 7919) % 5000 + 1 FROM n),
  g(j, p) AS (SELECT j, CASE WHEN p % 25 = 0 THEN p - 1 ELSE p END FROM k)
INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, unit_name, qty,
                            qty_base, unit_cost, subtotal)
  SELECT printf('pi%06d', j), printf('pu%05d', j / 10 + 1), printf('p%05d', p),
         printf('up%05d', p), 'Produk ' || p, 'pcs', 10 + j % 20, 10 + j % 20, 1000 + p % 500,
         (10 + j % 20) * (1000 + p % 500) FROM g;
UPDATE purchases SET subtotal = t.s, total = t.s,
  paid_amount = CASE WHEN purchases.payment_method = 'kredit' THEN t.s / 2 ELSE t.s END
  FROM (SELECT purchase_id, SUM(subtotal) AS s FROM purchase_items GROUP BY purchase_id) t
  WHERE t.purchase_id = purchases.id;
INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, qty_initial,
                              qty_remaining, created_at)
  SELECT 'l' || substr(pi.id, 3), pi.product_id, 'purchase', pi.id, pi.unit_cost, pi.qty_base,
         CASE WHEN CAST(substr(pi.id, 3) AS INTEGER) % 3 = 0 THEN pi.qty_base * 0.3 ELSE 0 END,
         pu.created_at
  FROM purchase_items pi JOIN purchases pu ON pu.id = pi.purchase_id;
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by,
                             created_at)
  SELECT 'mp' || substr(pi.id, 3), pi.product_id, pi.qty_base, 'purchase', pi.purchase_id,
         'bench-user', pu.created_at
  FROM purchase_items pi JOIN purchases pu ON pu.id = pi.purchase_id;
INSERT INTO payables (id, purchase_id, supplier_id, amount, paid_amount, due_date, status,
                      created_at)
  SELECT 'py' || substr(id, 3), id, supplier_id, total, paid_amount, date(created_at, '+30 days'),
         'partial', created_at FROM purchases WHERE payment_method = 'kredit';
INSERT INTO payable_payments (id, payable_id, amount, payment_method, paid_at, created_by)
  SELECT 'pp' || substr(id, 3), id, paid_amount, 'transfer',
         MIN(datetime(created_at, '+5 days'), datetime('now')), 'bench-user' FROM payables;

-- Sales: 250,000 of 4 lines (1 line in 25 a service), 5 % on credit, 1 in 10 with a receipt
-- discount, 1 in 5 taxed at 11 %.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000)
INSERT INTO sales (id, invoice_no, customer_id, payment_method, payment_status, created_by,
                   created_at)
  SELECT printf('s%06d', i), printf('JL-%09d', i),
         CASE WHEN i % 20 = 0 OR i % 3 = 0 THEN printf('c%04d', i % 2000 + 1) END,
         CASE WHEN i % 20 = 0 THEN 'kredit'
              WHEN i % 4 = 0 THEN 'tunai' WHEN i % 4 = 1 THEN 'qris'
              WHEN i % 4 = 2 THEN 'transfer' ELSE 'debit' END,
         CASE WHEN i % 20 = 0 THEN 'partial' ELSE 'paid' END, 'bench-user',
         datetime(span.start, '+' || (i * 252) || ' seconds') FROM n, span;
WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j < 999999),
  k(j, p) AS (SELECT j, (j * 104729) % 5000 + 1 FROM n)
INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name, product_type,
                        qty, qty_base, unit_price, subtotal)
  SELECT printf('si%07d', j), printf('s%06d', j / 4 + 1), printf('p%05d', p),
         printf('up%05d', p), 'Produk ' || p, 'pcs',
         CASE WHEN p % 25 = 0 THEN 'jasa' ELSE 'barang' END, 1 + j % 3, 1 + j % 3,
         1500 + p % 700, (1 + j % 3) * (1500 + p % 700) FROM k;
UPDATE sales SET subtotal = t.s,
  discount = CASE WHEN CAST(substr(sales.id, 2) AS INTEGER) % 10 = 0 THEN 1000 ELSE 0 END
  FROM (SELECT sale_id, SUM(subtotal) AS s FROM sale_items GROUP BY sale_id) t
  WHERE t.sale_id = sales.id;
UPDATE sales SET tax_amount = CASE WHEN CAST(substr(id, 2) AS INTEGER) % 5 = 0
                                   THEN round((subtotal - discount) * 0.11) ELSE 0 END;
UPDATE sales SET total = subtotal - discount + tax_amount,
  paid_amount = CASE WHEN payment_method = 'kredit' THEN 0 ELSE subtotal - discount + tax_amount END;
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
  SELECT 'sc' || substr(id, 3), id, printf('l%06d', CAST(substr(id, 3) AS INTEGER) % 100000),
         qty_base, 1000 + CAST(substr(product_id, 2) AS INTEGER) % 500,
         qty_base * (1000 + CAST(substr(product_id, 2) AS INTEGER) % 500)
  FROM sale_items WHERE product_type = 'barang';
-- One goods line in ten took from a second layer as well.
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
  SELECT 'sd' || substr(id, 3), id,
         printf('l%06d', (CAST(substr(id, 3) AS INTEGER) + 1) % 100000), 1, 900, 900
  FROM sale_items WHERE product_type = 'barang' AND CAST(substr(id, 3) AS INTEGER) % 10 = 0;
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by,
                             created_at)
  SELECT 'ms' || substr(si.id, 3), si.product_id, -si.qty_base, 'sale', si.sale_id,
         'bench-user', s.created_at
  FROM sale_items si JOIN sales s ON s.id = si.sale_id WHERE si.product_type = 'barang';
INSERT INTO receivables (id, sale_id, customer_id, amount, paid_amount, due_date, status,
                         created_at)
  SELECT 'r' || substr(id, 2), id, customer_id, total, total / 2, date(created_at, '+30 days'),
         'partial', created_at FROM sales WHERE payment_method = 'kredit';
INSERT INTO receivable_payments (id, receivable_id, amount, payment_method, paid_at, note,
                                 created_by)
  SELECT 'rp' || substr(id, 2) || k.n, id, amount / 4, 'tunai',
         MIN(datetime(created_at, '+' || (7 * k.n) || ' days'), datetime('now')),
         'Cicilan ' || k.n, 'bench-user'
  FROM receivables, (SELECT 1 AS n UNION ALL SELECT 2) k;

-- Sale returns: 1 % of the sales, their first line, a day later.
INSERT INTO sale_returns (id, return_no, sale_id, total, refund_method, created_by, created_at)
  SELECT 'sr' || substr(id, 2), 'RT-S' || substr(id, 2), id, 0,
         CASE WHEN payment_method = 'kredit' THEN 'kredit' ELSE 'tunai' END, 'bench-user',
         MIN(datetime(created_at, '+1 day'), datetime('now'))
  FROM sales WHERE CAST(substr(id, 2) AS INTEGER) % 100 = 50;
INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, product_name,
                               unit_name, product_type, qty, qty_base, unit_price, subtotal)
  SELECT 'sri' || substr(sr.id, 3), sr.id, si.id, si.product_id, si.product_name, si.unit_name,
         si.product_type, 1, 1, si.unit_price, si.unit_price
  FROM sale_returns sr JOIN sale_items si
    ON si.id = printf('si%07d', (CAST(substr(sr.sale_id, 2) AS INTEGER) - 1) * 4);
UPDATE sale_returns SET total = (SELECT SUM(subtotal) FROM sale_return_items
                                 WHERE sale_return_id = sale_returns.id);
INSERT INTO sale_return_item_costs (id, sale_return_item_id, layer_id, qty_base, unit_cost,
                                    subtotal_cost)
  SELECT 'src' || substr(sri.id, 4), sri.id, sic.layer_id, 1, sic.unit_cost, sic.unit_cost
  FROM sale_return_items sri JOIN sale_item_costs sic ON sic.id = 'sc' || substr(sri.sale_item_id, 3);
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by,
                             created_at)
  SELECT 'mr' || substr(sri.id, 4), sri.product_id, 1, 'return', sr.id, 'bench-user',
         sr.created_at
  FROM sale_return_items sri JOIN sale_returns sr ON sr.id = sri.sale_return_id
  WHERE sri.product_type = 'barang';

-- Purchase returns: one purchase in ten sends one unit of its first line back.
INSERT INTO purchase_returns (id, return_no, purchase_id, total, created_by, created_at)
  SELECT 'pr' || substr(id, 3), 'RT-P' || substr(id, 3), id, 0, 'bench-user',
         MIN(datetime(created_at, '+2 days'), datetime('now'))
  FROM purchases WHERE CAST(substr(id, 3) AS INTEGER) % 10 = 0;
INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, product_id,
                                   product_name, unit_id, unit_name, qty, qty_base, unit_cost,
                                   subtotal)
  SELECT 'pri' || substr(pr.id, 3), pr.id, pi.id, pi.product_id, pi.product_name, pi.unit_id,
         pi.unit_name, 1, 1, pi.unit_cost, pi.unit_cost
  FROM purchase_returns pr JOIN purchase_items pi
    ON pi.id = printf('pi%06d', (CAST(substr(pr.purchase_id, 3) AS INTEGER) - 1) * 10);
UPDATE purchase_returns SET total = (SELECT SUM(subtotal) FROM purchase_return_items
                                     WHERE purchase_return_id = purchase_returns.id);
INSERT INTO purchase_return_item_costs (id, purchase_return_item_id, layer_id, qty_base,
                                        unit_cost, subtotal_cost)
  SELECT 'prc' || substr(id, 4), id, 'l' || substr(purchase_item_id, 3), 1, unit_cost, unit_cost
  FROM purchase_return_items;
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by,
                             created_at)
  SELECT 'mq' || substr(pri.id, 4), pri.product_id, -1, 'return', pr.id, 'bench-user',
         pr.created_at
  FROM purchase_return_items pri JOIN purchase_returns pr ON pr.id = pri.purchase_return_id;

-- 5,000 corrections (every other one minus, with its internal expense) and 5,000 usages.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000),
  k(i, p, at) AS (SELECT i, (i * 31) % 5000 + 1,
                         datetime(span.start, '+' || (i * 12614) || ' seconds') FROM n, span)
INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason,
                               total_cost, expense_id, created_by, created_at)
  SELECT printf('a%05d', i), printf('p%05d', CASE WHEN p % 25 = 0 THEN p - 1 ELSE p END),
         20, CASE WHEN i % 2 = 0 THEN 18 ELSE 23 END, CASE WHEN i % 2 = 0 THEN -2 ELSE 3 END,
         CASE WHEN i % 2 = 0 THEN 'rusak' ELSE 'opname' END,
         CASE WHEN i % 2 = 0 THEN 2400 ELSE 3600 END,
         CASE WHEN i % 2 = 0 THEN printf('ea%05d', i) END, 'bench-user', at FROM k;
INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, created_by,
                      created_at)
  SELECT expense_id, (SELECT id FROM expense_categories WHERE name = 'Selisih Persediaan'),
         total_cost, date(created_at), 'internal', 'Koreksi stok', 'bench-user', created_at
  FROM stock_adjustments WHERE expense_id IS NOT NULL;
INSERT INTO stock_adjustment_costs (id, stock_adjustment_id, layer_id, qty_base, unit_cost,
                                    subtotal_cost)
  SELECT 'ac' || substr(id, 2), id, printf('l%06d', CAST(substr(id, 2) AS INTEGER) * 20 % 100000), 2,
         1200, 2400 FROM stock_adjustments WHERE qty_delta < 0;
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by,
                             created_at)
  SELECT 'ma' || substr(id, 2), product_id, qty_delta, 'adjustment', id, 'bench-user', created_at
  FROM stock_adjustments;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000),
  k(i, p, at) AS (SELECT i, (i * 37) % 5000 + 1,
                         datetime(span.start, '+' || (i * 12614 + 3600) || ' seconds') FROM n, span)
INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date, note,
                          created_by, created_at)
  SELECT printf('us%05d', i), printf('p%05d', CASE WHEN p % 25 = 0 THEN p - 1 ELSE p END), 1,
         1300, printf('eu%05d', i), date(at), 'Pemakaian toko', 'bench-user', at FROM k;
INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, created_by,
                      created_at)
  SELECT expense_id, (SELECT id FROM expense_categories WHERE name = 'Pemakaian Barang'),
         total_cost, expense_date, 'internal', note, 'bench-user', created_at FROM stock_usages;
INSERT INTO stock_usage_costs (id, stock_usage_id, layer_id, qty_base, unit_cost, subtotal_cost)
  SELECT 'uc' || substr(id, 3), id, printf('l%06d', (CAST(substr(id, 3) AS INTEGER) * 20 + 1) % 100000), 1,
         1300, 1300 FROM stock_usages;
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by,
                             created_at)
  SELECT 'mu' || substr(id, 3), product_id, -qty_base, 'usage', id, 'bench-user', created_at
  FROM stock_usages;

-- 20,000 expenses entered by hand in ten categories.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO expense_categories (id, name) SELECT 'ec' || i, 'Biaya ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, created_by,
                      created_at)
  SELECT printf('e%05d', i), 'ec' || (i % 10 + 1), 10000 + (i % 50) * 1000,
         date(span.start, '+' || (i * 730 / 20000) || ' days'), 'tunai', 'Biaya ' || i,
         'bench-user', datetime(span.start, '+' || (i * 3153) || ' seconds') FROM n, span;

-- Stock as the movements leave it.
UPDATE products SET stock_base = (SELECT SUM(sm.qty_base) FROM stock_movements sm
                                  WHERE sm.product_id = products.id)
  WHERE product_type = 'barang';
COMMIT;
)SQL";

void build_shop(const fs::path& db_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) die("open " + db_file.string());
  char* error = nullptr;
  // sqlite3_exec stops at the first statement that fails and hands back its message. The message
  // pointer can stay null, and building a std::string from null is undefined, hence the "?" in its
  // place.
  if (sqlite3_exec(db, kFill, nullptr, nullptr, &error) != SQLITE_OK) {
    die(std::string("fill: ") + (error ? error : "?"));
  }
  sqlite3_close(db);
}

// The table name is pasted into the SQL because SQLite can bind values but not identifiers; pass
// only literals, as main does. If the statement can't be prepared, stmt stays null, stepping it
// doesn't give SQLITE_ROW, and the result is -1. Finalizing a null statement does nothing, so that
// path needs no branch of its own.
std::int64_t count_rows(sqlite3* db, const char* table) {
  sqlite3_stmt* stmt = nullptr;
  std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  std::int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return n;
}

}  // namespace

// Builds the shop or takes up a kept one, then runs every chosen report three ways: in-process on
// a traced connection to learn its statements and its answer, bare through the C API, and over
// HTTP. The first run is only a reference for the checks; the times compare the other two.
int main(int argc, char** argv) {
  // Line buffering brings out each result row as soon as its case is done, even when stdout goes
  // to a pipe or a file. It has to be set before anything is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string keep;
  double min_seconds = 1.0;
  std::string only;
  // Options are read in pairs of name and value. An unknown name is skipped together with its
  // value, and a last name without a value is not read: with "--only x --keep", argc is 4, the
  // loop handles i = 1 and stops at i = 3 because 3 + 1 is not below 4.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--keep") keep = argv[i + 1];
    // atof gives 0 for text that is not a number. With 0 the measuring loop below still makes its
    // six passes and then stops.
    if (arg == "--min-seconds") min_seconds = std::atof(argv[i + 1]);
    if (arg == "--only") only = argv[i + 1];
  }
  // A pointer, so that the temporary folder is made only when no --keep is given. It is declared
  // ahead of the server and the connections because locals are destroyed in reverse order: the
  // folder object has to outlive what has files open in it.
  std::unique_ptr<kvtest::TempDir> temp;
  fs::path dir;
  if (keep.empty()) {
    temp = std::make_unique<kvtest::TempDir>();
    dir = temp->path();
  } else {
    dir = keep;
    fs::create_directories(dir);
  }
  const fs::path db_file = dir / "kelvarind.db";
  const fs::path marker = dir / "reports-bench-shop";
  // The marker tells a finished shop from an empty folder. In a new folder a first server creates
  // the schema; its own braces end it before build_shop opens the same file, so the fill has no
  // running server beside it. A kept folder with the marker skips all this. Its documents keep the
  // dates of the day they were built, so the last month holds fewer of them as the folder ages.
  if (!fs::exists(marker)) {
    { kvtest::Server first(dir); }  // schema, default rows and the first owner
    auto t = Clock::now();
    build_shop(db_file);
    std::printf("shop built in %.1f s\n", seconds_since(t));
    // Written only after build_shop has returned, so an interrupted fill doesn't pass for a
    // finished shop. The file stays empty, as only its existence is tested.
    std::FILE* f = std::fopen(marker.c_str(), "w");
    if (f) std::fclose(f);
  }

  sqlite3* bare = nullptr;
  // Opened after the fill, and read-only, so the bare statements can't change the shop that the
  // server is reading at the same time. With this flag SQLite doesn't create the file either: a
  // wrong path fails here or at the first read instead of giving an empty database.
  if (sqlite3_open_v2(db_file.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    die("open read-only");
  }
  // Counted from the tables, so the figures also hold for a kept shop. The fill writes 1,060,000
  // sale cost rows: 960,000 for the goods lines (one product in 25 is a service) and 100,000 for
  // the lines that took from a second layer. Its expenses come to 27,500, the 20,000 entered by
  // hand plus 2,500 from corrections and 5,000 from usages. A count of -1 means the query failed.
  std::printf(
      "sale lines %lld, sales %lld, cost rows %lld, movements %lld, purchase lines %lld, "
      "expenses %lld\n",
      static_cast<long long>(count_rows(bare, "sale_items")),
      static_cast<long long>(count_rows(bare, "sales")),
      static_cast<long long>(count_rows(bare, "sale_item_costs")),
      static_cast<long long>(count_rows(bare, "stock_movements")),
      static_cast<long long>(count_rows(bare, "purchase_items")),
      static_cast<long long>(count_rows(bare, "expenses")));

  // A connection of the program's own kind, because the work function of a route takes a
  // kv::db::Connection. It serves only to trace that work in this process; the bare timings use
  // the plain sqlite3 handle above.
  auto traced = kv::db::Connection::open(db_file.string());
  if (!traced) die(traced.error().message);
  kvtest::Server server(dir);
  const std::string token = kvtest::login(server);
  httplib::Client client("127.0.0.1", server.port());
  // One kept connection spares the timed requests a TCP handshake, and without Nagle's algorithm
  // small writes are not held back. Either delay would count as HTTP cost in the ratio. The long
  // read timeout lets a slow report over a year be measured instead of failing.
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120, 0);
  const httplib::Headers headers = {{"Authorization", "Bearer " + token}};

  // The floor under every report: a loopback request, and one that passes the token check and
  // reads the caller's row.
  for (const char* path : {"/health", "/auth/me"}) {
    std::vector<double> ms;
    // 400 requests are sent and the first 20 are left out as warm-up, so the median is taken over
    // 380 times. A reply other than 200 ends the run, since the time of an error would say nothing
    // about the floor.
    for (int i = 0; i < 400; ++i) {
      auto t0 = Clock::now();
      auto res = client.Get(path, headers);
      if (!res || res->status != 200) die(std::string(path) + " failed");
      if (i >= 20)
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("%-30s %10.3f ms (median)\n", path, median(ms));
  }

  // Taken once, so the reports of one run share the same end date even when the run passes
  // midnight.
  const std::string today = kv::local_today();
  struct Range {
    const char* name;
    std::string from;
  };
  // Counting today, 29 days back makes 30 calendar days and 364 back makes 365. The fill puts a
  // sale every 252 seconds, so 30 days of a new shop hold about 10,300 sales (2,592,000 / 252).
  // The month must stay first: the dashboard's single case is tied to the first entry.
  const Range ranges[] = {{"month", days_ago(29)}, {"year", days_ago(364)}};
  // Feeds only the closing line. A case over the goal doesn't change what main returns.
  int over_goal = 0;
  std::printf("\n%-30s %-6s %10s %10s %7s %9s %8s\n", "report", "range", "bare ms", "http ms",
              "ratio", "bytes", "rows");
  // The cases come from the program's own route table, so a report added there is measured without
  // a change here.
  for (const auto& route : kv::reports::report_routes()) {
    // A route that takes no query record is treated as the dashboard: one case, for today,
    // requested without dates in the address.
    const bool dashboard = route.query == kv::reports::QueryRecord::none;
    if (!only.empty() && route.path.find(only) == std::string_view::npos) continue;
    for (const Range& range : ranges) {
      // This compares pointers, not text. It works because range is a reference into ranges, so
      // the first entry has the very pointer it is compared with; a copy of the name in another
      // buffer would not match.
      if (dashboard && range.name != ranges[0].name) continue;
      // The dashboard's range is today, as its route sets it.
      kv::reports::ReportQuery query;
      query.date_from = dashboard ? today : range.from;
      query.date_to = today;
      // The resolved params are the single source of the dates: the in-process work, the binds of
      // the bare statements and the address of the request all use them. Building one of these
      // from query instead could let the sides answer different ranges.
      kv::reports::ReportParams params = kv::reports::resolve_params(query, today);
      std::string target = std::string(route.path);
      if (!dashboard) target += "?date_from=" + params.date_from + "&date_to=" + params.date_to;

      // The same values on both sides before any time is taken: the bare statements answer
      // the rows the server's own statements answered in-process, and the reply holds what
      // that in-process run answered.
      const kvbench::TracedRun served = kvbench::trace_work(
          **traced, [&](kv::db::Connection& c) { return route.work(c, params); });
      // The bare side replays the statements recorded while the route's work ran, not a list kept
      // by hand, so it follows the report when its SQL changes. The callback puts the same params
      // into a prepared statement.
      kvbench::BareStatements report(bare, served.statements, [&](sqlite3_stmt* stmt) {
        kvbench::bind_report_params(stmt, params);
      });
      std::vector<std::string> bare_rows;
      // This run hands over a vector for the rows so that they can be checked. The timed runs
      // below call it without one, which keeps the collecting out of the bare times.
      report.run(&bare_rows);
      const std::size_t read_rows = kvbench::check_same_rows(
          std::string(route.path) + " (" + range.name + ")", served, bare_rows);
      {
        // One request for checking, outside the timed loop. Its block frees the reply, which may
        // be large, before the timing starts.
        auto res = client.Get(target, headers);
        if (!res || res->status != 200) {
          // res is empty when no reply came at all, so status and body may be read only on the
          // other branch.
          die(std::string(route.path) + ": " +
              (res ? std::to_string(res->status) + " " + res->body : "no reply"));
        }
        // The content is compared once per case. Inside the timed loop only the status is tested,
        // as the shop doesn't change between the passes.
        if (!(kvbench::reply_value(res->body) == served.answer)) {
          die(std::string(route.path) + " (" + range.name +
              "): the reply is not what the same work answers in-process");
        }
      }
      std::vector<double> bare_ms, http_ms;
      std::size_t bytes = 0;
      auto started = Clock::now();
      // At least 6 passes, at most 200, and in between as many as start within min_seconds. With
      // the default of 1 second, a case of 500 ms per pass runs 6 times and takes 3 seconds, while
      // one of 4 ms reaches the cap of 200 after 0.8 seconds.
      for (int i = 0; i < 200 && (i < 6 || seconds_since(started) < min_seconds); ++i) {
        // Both sides run in turn within each pass, so a slower spell of the machine falls on both
        // and mostly cancels out of the ratio. t1 ends the bare time and starts the HTTP time;
        // nothing else may be put between these lines. The status is tested after t2 for the same
        // reason.
        auto t0 = Clock::now();
        report.run();
        auto t1 = Clock::now();
        auto res = client.Get(target, headers);
        auto t2 = Clock::now();
        if (!res || res->status != 200) {
          die(std::string(route.path) + ": " +
              (res ? std::to_string(res->status) + " " + res->body : "no reply"));
        }
        bytes = res->body.size();
        // The first pass counts on neither side, so both lists keep equal length. As six passes
        // are certain, each list holds at least five times and the medians never see an empty one.
        if (i == 0) continue;  // warm-up
        bare_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        http_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      }
      double b = median(bare_ms), h = median(http_ms);
      // HTTP over bare: 9 ms against 4 ms gives 2.25 and counts as over the goal, while exactly 2
      // is still within it. The limit is written out again in the row's mark, in the ratio_goal
      // call and in the closing line, so change them together.
      double ratio = h / b;
      if (ratio > 2) ++over_goal;
      // %s reads up to a terminating null and data() gives no length along, so the path of a route
      // has to end in one.
      std::printf("%-30s %-6s %10.3f %10.3f %7.2f %9zu %8zu%s\n", route.path.data(),
                  dashboard ? "today" : range.name, b, h, ratio, bytes, read_rows,
                  ratio > 2 ? "  (over 2)" : "");
      // Hands the case to the goal check under the same label as the printed row, with "today" in
      // place of the range name for the dashboard.
      kvbench::ratio_goal(std::string(route.path) + " (" + (dashboard ? "today" : range.name) + ")",
                          kvbench::format("%.3f ms against %.3f ms bare", h, b), ratio, 2);
    }
  }
  std::printf("\n%d of the cases over the goal (ratio at most 2)\n", over_goal);
  // sqlite3_close refuses to close while prepared statements are open. The report objects that use
  // this handle live inside the loop and are gone by now; one that is moved out has to end before
  // this line.
  sqlite3_close(bare);
  return 0;
}
