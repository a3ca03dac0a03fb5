// The shop as it grows: history shops of 100,000, 1,000,000 and 4,000,000 sale lines
// (shop_seed.hpp, two years of trade each), and on each the list screens' first pages, every
// report over the last month and the last year, a start and a backup, each beside its bare work
// in the same run:
// - a list or report beside its own statements run through SQLite's C API with the same binds
//   (the server's work traced in-process first: the bare statements must answer every row it
//   read, and the reply must be its answer);
// - the profit and stock-movement reports also beside a bare query of their own that reads
//   each line once and computes the same values (checked against the reply);
// - a start beside opening the file and running the schema checks bare;
// - the backup beside `sqlite3 .backup`, `zip -r` and `base64 -w0` (the tools of
//   `scripts/install-deps.sh --bench`).
// Prints per shop the time (medians of rounds that take turns), the reply's size and the ratio;
// then for each the growth exponent of its time against the sale lines from shop to shop, its
// own and its bare work's (1.0 grows as the shop does). Goals: the profit and stock-movement
// reports of a year at most 1.3 times their own bare query at 1M lines, and a growth exponent
// of at most 1.0 from 1M to 4M lines.
//
//   bench_scale [--keep DIR] [--sizes 100000,1000000,4000000] [--min-seconds S] [--only PART]
//               [--no-backup]
//
// --keep seeds the shops once into DIR and reuses them; --only keeps the cases whose name holds
// PART (the shops are still made).
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bare_start.hpp"
#include "core/db/transaction.hpp"
#include "core/debts/debts.hpp"
#include "core/purchases/purchases.hpp"
#include "core/reports/frame.hpp"
#include "core/returns/return_reads.hpp"
#include "core/sales/sale_list.hpp"
#include "core/util/dates.hpp"
#include "goal.hpp"
#include "shop_seed.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"
#include "traced.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kv::json::Value;
using kvbench::die;
using kvbench::median;

namespace {

// The backup as the page asks for it: GET /database/backup answers JSON with the archive in
// base64 as the route stands. Once it streams the archive itself to `Accept: application/zip`,
// set this: the request asks for the archive, the reply must be one, and the bare work loses its
// base64 step.
constexpr bool kBackupStreams = true;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

// One figure of one shop: the median times of the real and the bare work and the reply's size.
struct Figure {
  double ms = 0;
  double bare_ms = 0;
  std::size_t bytes = 0;
};

// The figures of every case, by case and shop size, in the order the cases were first met.
class Table {
 public:
  void add(const std::string& name, std::int64_t lines, Figure f) {
    if (!rows_.count(name)) order_.push_back(name);
    rows_[name][lines] = f;
  }
  const Figure* find(const std::string& name, std::int64_t lines) const {
    auto row = rows_.find(name);
    if (row == rows_.end()) return nullptr;
    auto cell = row->second.find(lines);
    return cell == row->second.end() ? nullptr : &cell->second;
  }
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::int64_t, Figure>> rows_;
};

// log(t_b / t_a) / log(lines_b / lines_a).
double exponent(double a, double b, std::int64_t lines_a, std::int64_t lines_b) {
  if (a <= 0 || b <= 0) return NAN;
  return std::log(b / a) / std::log(static_cast<double>(lines_b) / static_cast<double>(lines_a));
}

// Rounds that take turns (each round in the other order), after one of each to warm up: at
// least three, more while `min_seconds` have not passed. `real` answers the reply's size.
Figure take_turns(const std::function<void()>& bare, const std::function<std::size_t()>& real,
                  double min_seconds) {
  bare();
  Figure f;
  f.bytes = real();
  std::vector<double> bare_ms, real_ms;
  auto started = Clock::now();
  for (int i = 0; i < 200 && (i < 3 || ms_since(started) < min_seconds * 1000); ++i) {
    auto one = [&](bool bare_side) {
      auto t = Clock::now();
      if (bare_side) {
        bare();
        bare_ms.push_back(ms_since(t));
      } else {
        f.bytes = real();
        real_ms.push_back(ms_since(t));
      }
    };
    one(i % 2 == 0);
    one(i % 2 != 0);
  }
  f.ms = median(real_ms);
  f.bare_ms = median(bare_ms);
  return f;
}

// Numbers equal to 1e-9 of their size (sums taken in another order), everything else exactly.
bool same_values(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    double x = a.as_double(), y = b.as_double();
    return std::abs(x - y) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(y)});
  }
  if (a.is_array() && b.is_array()) {
    const auto &x = a.as_array(), &y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_values(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    const auto &x = a.as_object(), &y = b.as_object();
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      const Value* other = b.find(key);
      if (!other || !same_values(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// ---- The bare queries of the profit and stock-movement reports: each line read once, the
// groups worked out by the engine, the rest as the reply's arithmetic has it. ----

double percent_of(double part, double whole) {
  return kv::reports::guarded_ratio(part, whole) * 100;
}

// Columns: product id, name, type, quantity, revenue, cost (NULL without cost rows). The other
// figures of the statement: returns at what they gave back net of tax and their costs,
// expenses, plus and minus corrections, the receipts' discounts, the goods' returns.
constexpr const char* kProfitLines =
    "SELECT si.product_id, si.product_name, si.product_type, SUM(si.qty_base), SUM(si.subtotal), "
    "SUM((SELECT SUM(c.subtotal_cost) FROM sale_item_costs c WHERE c.sale_item_id = si.id)) "
    "FROM sales s CROSS JOIN sale_items si ON si.sale_id = s.id WHERE s.created_at >= ?11 AND "
    "s.created_at < ?12 GROUP BY si.product_id, si.product_name, si.product_type";
constexpr const char* kProfitOthers =
    "SELECT (SELECT COALESCE(SUM(total - tax_amount), 0.0) FROM sale_returns WHERE created_at "
    ">= ?11 AND created_at < ?12), (SELECT COALESCE(SUM(c.subtotal_cost), 0.0) FROM "
    "sale_returns r CROSS JOIN sale_return_items i ON i.sale_return_id = r.id CROSS JOIN "
    "sale_return_item_costs c ON c.sale_return_item_id = i.id WHERE r.created_at >= ?11 AND "
    "r.created_at < ?12), (SELECT COALESCE(SUM(amount), 0.0) FROM expenses WHERE expense_date "
    "BETWEEN ?9 AND ?10), (SELECT COALESCE(SUM(total_cost), 0.0) FROM stock_adjustments WHERE "
    "qty_delta > 0 AND created_at >= ?11 AND created_at < ?12), (SELECT "
    "COALESCE(SUM(total_cost), 0.0) FROM stock_adjustments WHERE qty_delta < 0 AND created_at "
    ">= ?11 AND created_at < ?12), (SELECT COALESCE(SUM(subtotal - (total - tax_amount)), 0.0) "
    "FROM sales WHERE created_at >= ?11 AND created_at < ?12), (SELECT "
    "COALESCE(SUM(CASE WHEN r.total > 0 THEN i.subtotal * (r.total - r.tax_amount) / r.total "
    "ELSE 0.0 END), 0.0) FROM sale_returns r CROSS JOIN sale_return_items i ON "
    "i.sale_return_id = r.id WHERE r.created_at >= ?11 AND r.created_at < ?12 AND "
    "i.product_type = 'barang')";

// Per active goods product: its stock now and unit; the movements' rows, ins and outs in the
// range and their net from the range's start and after its end; the values in and out within
// and after the range; the open layers' value. Joined in the order that reads only the rows
// from the range's start on (CROSS JOIN keeps it), each group worked out by the engine.
#define KV_FROM "COALESCE(MIN(?11, ?12), ?11, ?12)"
#define KV_IN(col) col " >= ?11 AND " col " < ?12"
constexpr const char* kMovementProducts =
    "WITH mv AS MATERIALIZED (SELECT sm.product_id AS product_id, SUM(CASE WHEN " KV_IN(
        "sm.created_at") " THEN 1 ELSE 0 END) AS n, SUM(CASE WHEN " KV_IN("sm.created_at") " AND "
    "sm.qty_base > 0 THEN sm.qty_base ELSE 0 END) AS masuk, SUM(CASE WHEN " KV_IN(
        "sm.created_at") " AND sm.qty_base < 0 THEN -sm.qty_base ELSE 0 END) AS keluar, SUM(CASE "
    "WHEN sm.created_at >= ?11 THEN sm.qty_base ELSE 0 END) AS onward, SUM(CASE WHEN "
    "sm.created_at >= ?12 THEN sm.qty_base ELSE 0 END) AS after FROM stock_movements sm WHERE "
    "sm.created_at >= " KV_FROM " GROUP BY +sm.product_id), flows(product_id, at, vin, vout) AS "
    "(SELECT pi.product_id, pu.created_at, pi.subtotal, 0.0 FROM purchases pu CROSS JOIN "
    "purchase_items pi ON pi.purchase_id = pu.id WHERE pu.created_at >= " KV_FROM " UNION ALL "
    "SELECT sri.product_id, sr.created_at, src.subtotal_cost, 0.0 FROM sale_returns sr CROSS "
    "JOIN sale_return_items sri ON sri.sale_return_id = sr.id CROSS JOIN sale_return_item_costs "
    "src ON src.sale_return_item_id = sri.id WHERE sr.created_at >= " KV_FROM " UNION ALL SELECT "
    "sa.product_id, sa.created_at, CASE WHEN sa.qty_delta > 0 THEN sa.total_cost ELSE 0.0 END, "
    "CASE WHEN sa.qty_delta < 0 THEN sa.total_cost ELSE 0.0 END FROM stock_adjustments sa WHERE "
    "sa.created_at >= " KV_FROM " UNION ALL SELECT si.product_id, s.created_at, 0.0, "
    "sic.subtotal_cost FROM sales s CROSS JOIN sale_items si ON si.sale_id = s.id CROSS JOIN "
    "sale_item_costs sic ON sic.sale_item_id = si.id WHERE s.created_at >= " KV_FROM " UNION ALL "
    "SELECT pri.product_id, pret.created_at, 0.0, pric.subtotal_cost FROM purchase_returns pret "
    "CROSS JOIN purchase_return_items pri ON pri.purchase_return_id = pret.id CROSS JOIN "
    "purchase_return_item_costs pric ON pric.purchase_return_item_id = pri.id WHERE "
    "pret.created_at >= " KV_FROM " UNION ALL SELECT su.product_id, su.created_at, 0.0, "
    "su.total_cost FROM stock_usages su WHERE su.created_at >= " KV_FROM "), fl AS MATERIALIZED "
    "(SELECT f.product_id AS product_id, SUM(CASE WHEN " KV_IN("f.at") " THEN f.vin ELSE 0 END) "
    "AS vin, SUM(CASE WHEN " KV_IN("f.at") " THEN f.vout ELSE 0 END) AS vout, SUM(CASE WHEN "
    "f.at >= ?12 THEN f.vin ELSE 0 END) AS vin_after, SUM(CASE WHEN f.at >= ?12 THEN f.vout "
    "ELSE 0 END) AS vout_after FROM flows f GROUP BY f.product_id), lv AS MATERIALIZED (SELECT "
    "il.product_id AS product_id, SUM(il.qty_remaining * CASE WHEN il.source_type = 'purchase' "
    "AND pi.qty_base > 0 THEN pi.subtotal / pi.qty_base ELSE il.unit_cost END) AS val FROM "
    "inventory_layers il LEFT JOIN purchase_items pi ON il.source_type = 'purchase' AND pi.id = "
    "il.source_id WHERE il.qty_remaining > 0 GROUP BY il.product_id) SELECT p.id, p.sku, "
    "p.name, COALESCE(p.base_unit_name, (SELECT u.unit_name FROM product_units u WHERE "
    "u.product_id = p.id AND u.is_base = 1 LIMIT 1), 'pcs'), COALESCE(p.stock_base, 0), "
    "COALESCE(mv.n, 0), COALESCE(mv.masuk, 0), COALESCE(mv.keluar, 0), COALESCE(mv.onward, 0), "
    "COALESCE(mv.after, 0), COALESCE(fl.vin, 0), COALESCE(fl.vout, 0), COALESCE(fl.vin_after, "
    "0), COALESCE(fl.vout_after, 0), COALESCE(lv.val, 0) FROM products p LEFT JOIN mv ON "
    "mv.product_id = p.id LEFT JOIN fl ON fl.product_id = p.id LEFT JOIN lv ON lv.product_id = "
    "p.id WHERE p.product_type = 'barang' AND p.is_active = 1";
#undef KV_FROM
#undef KV_IN

// A bare query and the arithmetic that gives the reply's values from its rows.
class OwnBare {
 public:
  using Assemble = std::function<Value(const std::vector<std::vector<std::vector<Value>>>&)>;

  OwnBare(sqlite3* db, std::vector<const char*> sqls, const kv::reports::ReportParams& params,
          Assemble assemble)
      : statements_(db, {sqls.begin(), sqls.end()},
                    [&params](sqlite3_stmt* s) { kvbench::bind_report_params(s, params); }),
        count_(sqls.size()),
        assemble_(std::move(assemble)) {}

  Value run() {
    std::vector<std::vector<std::vector<Value>>> rows(count_);
    statements_.run(nullptr, [&](std::size_t k, sqlite3_stmt* stmt) {
      std::vector<Value> row;
      for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_NULL:
            row.emplace_back(nullptr);
            break;
          case SQLITE_TEXT:
            row.emplace_back(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
            break;
          default:
            row.emplace_back(sqlite3_column_double(stmt, c));
        }
      }
      rows[k].push_back(std::move(row));
    });
    return assemble_(rows);
  }

 private:
  kvbench::BareStatements statements_;
  std::size_t count_;
  Assemble assemble_;
};

double number(const Value& v) {
  return v.is_null() ? 0.0 : v.as_double();
}

Value paged(const kv::reports::ReportParams& params, std::int64_t total, kv::json::Array all,
            kv::json::Object summary) {
  const auto window = kv::reports::page_window(params.paging, all.size());
  kv::json::Array page(all.begin() + static_cast<std::ptrdiff_t>(window.first),
                       all.begin() + static_cast<std::ptrdiff_t>(window.last));
  return Value(kv::json::Object{
      {"items", std::move(page)}, {"summary", std::move(summary)}, {"total", total}});
}

Value profit_values(const kv::reports::ReportParams& params,
                    const std::vector<std::vector<std::vector<Value>>>& rows) {
  double barang = 0, jasa = 0, cogs = 0;
  std::vector<const std::vector<Value>*> goods;
  for (const auto& g : rows[0]) {
    const std::string& type = g[2].as_string();
    if (type == "barang") barang += number(g[4]);
    if (type == "jasa") jasa += number(g[4]);
    cogs += number(g[5]);
    if (type == "barang") goods.push_back(&g);
  }
  std::stable_sort(goods.begin(), goods.end(),
                   [](auto* a, auto* b) { return number((*a)[4]) > number((*b)[4]); });
  kv::json::Array items;
  double rows_qty = 0, rows_revenue = 0, rows_cogs = 0;
  for (const auto* g : goods) {
    const double revenue = number((*g)[4]), cost = number((*g)[5]);
    rows_qty += number((*g)[3]);
    rows_revenue += revenue;
    rows_cogs += cost;
    items.push_back(Value(kv::json::Object{{"product_id", (*g)[0]},
                                           {"product_name", (*g)[1]},
                                           {"qty_sold", number((*g)[3])},
                                           {"revenue", revenue},
                                           {"cogs", cost},
                                           {"profit", revenue - cost},
                                           {"margin_pct", percent_of(revenue - cost, revenue)}}));
  }
  const auto& o = rows[1][0];
  const double returned = number(o[0]), cogs_return = number(o[1]), spent = number(o[2]),
               gain = number(o[3]), loss = number(o[4]), discount = number(o[5]),
               goods_returned = number(o[6]);
  const double gross = barang + jasa, net = gross - discount - returned,
               net_cogs = cogs - cogs_return;
  const double gross_profit = net - net_cogs, net_profit = (gross_profit - spent) + gain;
  kv::json::Object summary{{"revenue_barang", barang},
                           {"revenue_jasa", jasa},
                           {"gross_revenue", gross},
                           {"sale_discount", discount},
                           {"return_total", returned},
                           {"net_revenue", net},
                           {"cogs", cogs},
                           {"cogs_return", cogs_return},
                           {"net_cogs", net_cogs},
                           {"gross_profit", gross_profit},
                           {"margin_pct", percent_of(gross_profit, net)},
                           {"expense_total", spent},
                           {"adjustment_loss", loss},
                           {"adjustment_gain", gain},
                           {"net_profit", net_profit},
                           {"net_margin_pct", percent_of(net_profit, net)},
                           {"rows_qty_sold", rows_qty},
                           {"rows_revenue", rows_revenue},
                           {"rows_cogs", rows_cogs},
                           {"rows_profit", rows_revenue - rows_cogs},
                           {"rows_return_total", goods_returned}};
  const auto total = static_cast<std::int64_t>(items.size());
  return paged(params, total, std::move(items), std::move(summary));
}

double valuation(double q, double v) {
  if (std::abs(q) < 0.0001 || std::abs(v) < 1) return 0;
  return std::max(0.0, v);
}

Value movement_values(const kv::reports::ReportParams& params,
                      const std::vector<std::vector<std::vector<Value>>>& rows) {
  const bool past_end = params.last_day && *params.last_day < params.today;
  std::vector<const std::vector<Value>*> shown;
  std::vector<const std::vector<Value>*> sorted;
  for (const auto& p : rows[0]) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
    return std::tie((*a)[2].as_string(), (*a)[0].as_string()) <
           std::tie((*b)[2].as_string(), (*b)[0].as_string());
  });
  kv::json::Array items;
  double masuk = 0, keluar = 0, akhir = 0, v_awal = 0, v_masuk = 0, tersedia = 0, v_keluar = 0,
         v_akhir = 0;
  for (const auto* p : sorted) {
    const auto& r = *p;
    const double stock = number(r[4]), awal = stock - number(r[8]),
                 stok_akhir = stock - number(r[9]);
    if (number(r[5]) == 0 && awal == 0 && stok_akhir == 0) continue;
    const double in = number(r[10]), out = number(r[11]), layer = number(r[14]);
    const double nilai_akhir =
        past_end ? valuation(stok_akhir, (layer - number(r[12])) + number(r[13])) : layer;
    const double nilai_awal = valuation(awal, (nilai_akhir - in) + out);
    masuk += number(r[6]);
    keluar += number(r[7]);
    akhir += stok_akhir;
    v_awal += nilai_awal;
    v_masuk += in;
    tersedia += nilai_awal + in;
    v_keluar += out;
    v_akhir += nilai_akhir;
    items.push_back(Value(kv::json::Object{{"id", r[0]},
                                           {"sku", r[1]},
                                           {"name", r[2]},
                                           {"unit_name", r[3]},
                                           {"stok_awal", awal},
                                           {"masuk", number(r[6])},
                                           {"produk_tersedia", awal + number(r[6])},
                                           {"keluar", number(r[7])},
                                           {"stok_akhir", stok_akhir},
                                           {"nilai_stok_awal", nilai_awal},
                                           {"nilai_stok_masuk", in},
                                           {"nilai_produk_tersedia", in + nilai_awal},
                                           {"nilai_stok_keluar", out},
                                           {"nilai_stok_akhir", nilai_akhir}}));
  }
  const auto total = static_cast<std::int64_t>(items.size());
  kv::json::Object summary{{"product_count", total},
                           {"total_masuk", masuk},
                           {"total_keluar", keluar},
                           {"total_stok_akhir", akhir},
                           {"total_nilai_stok_awal", v_awal},
                           {"total_nilai_stok_masuk", v_masuk},
                           {"total_nilai_produk_tersedia", tersedia},
                           {"total_nilai_stok_keluar", v_keluar},
                           {"total_nilai_stok_akhir", v_akhir}};
  return paged(params, total, std::move(items), std::move(summary));
}

// ---- One shop ----

struct Options {
  std::vector<std::int64_t> sizes = {100000, 1000000, 4000000};
  double min_seconds = 1.0;
  std::string only;
  bool backup = true;
  std::string keep;
};

// Raise it when the seeder writes other rows: a kept shop of an older seeder is made again.
constexpr int kSeedVersion = 2;

// The shop's data folder, seeded once (a marker tells a finished one, and by which seeder).
fs::path prepare_shop(const fs::path& base, std::int64_t lines) {
  const fs::path dir = base / ("lines-" + std::to_string(lines));
  const fs::path marker = dir / ("scale-bench-shop-" + std::to_string(kSeedVersion));
  if (fs::exists(marker)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  { kvtest::Server first(dir); }  // schema, default rows and the first owner
  auto t = Clock::now();
  if (auto done = kvbench::write_history_shop(dir / "kelvarind.db", lines); !done) {
    die("seeding: " + done.error().message);
  }
  std::printf("seeded %lld sale lines in %.1f s\n", static_cast<long long>(lines),
              ms_since(t) / 1000);
  std::FILE* f = std::fopen(marker.c_str(), "w");
  if (f) std::fclose(f);
  return dir;
}

class Shop {
 public:
  Shop(const fs::path& dir, std::int64_t lines, const Options& options, Table& table)
      : dir_(dir), lines_(lines), options_(options), table_(table) {}

  void measure() {
    std::error_code ec;
    std::printf("\n== %lld sale lines: database %.1f MB\n", static_cast<long long>(lines_),
                static_cast<double>(fs::file_size(dir_ / "kelvarind.db", ec)) / 1e6);
    std::printf("%-44s %10s %10s %7s %10s\n", "case", "ms", "bare ms", "ratio", "bytes");
    starts();
    server_ = std::make_unique<kvtest::Server>(dir_);
    token_ = kvtest::login(*server_);
    if (token_.empty()) die("login refused");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    client_->set_read_timeout(600, 0);
    if (sqlite3_open_v2((dir_ / "kelvarind.db").c_str(), &bare_, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      die("open read-only");
    }
    auto traced = kv::db::Connection::open((dir_ / "kelvarind.db").string());
    if (!traced) die(traced.error().message);
    traced_ = std::move(traced).value();

    lists();
    reports();
    if (options_.backup) backup();
    sqlite3_close(bare_);
    client_.reset();
    server_.reset();
  }

 private:
  bool wanted(const std::string& name) const {
    return options_.only.empty() || name.find(options_.only) != std::string::npos;
  }

  void print(const std::string& name, const Figure& f) {
    std::printf("%-44s %10.2f %10.2f %7.2f %10zu\n", name.c_str(), f.ms, f.bare_ms,
                f.bare_ms > 0 ? f.ms / f.bare_ms : 0.0, f.bytes);
    table_.add(name, lines_, f);
  }

  std::size_t get(const std::string& target, std::string* body = nullptr) {
    auto res = client_->Get(target, {{"Authorization", "Bearer " + token_}});
    if (!res || res->status != 200) {
      die(target + ": " + (res ? std::to_string(res->status) + " " + res->body : "no reply"));
    }
    if (body) *body = res->body;
    return res->body.size();
  }

  // A start until the server listens, beside the file opened and its schema checked bare, with
  // no server running.
  void starts() {
    if (!wanted("start")) return;
    std::vector<double> real, bare;
    for (int i = 0; i < 3; ++i) {
      auto t = Clock::now();
      { kvtest::Server s(dir_); }
      real.push_back(ms_since(t));
      bare.push_back(kvbench::bare_start(dir_ / "kelvarind.db") * 1000);
    }
    print("start", Figure{median(real), median(bare), 0});
  }

  // The work traced in-process, then the bare statements (the report frame's binds, or the
  // values written in), checked and timed beside the request.
  void traced_case(const std::string& name, const std::string& target, const kvbench::Work& work,
                   const kv::reports::ReportParams* params) {
    if (!wanted(name)) return;
    const kvbench::TracedRun served = kvbench::trace_work(*traced_, work);
    std::unique_ptr<kvbench::BareStatements> bare;
    if (params) {
      bare = std::make_unique<kvbench::BareStatements>(
          bare_, served.statements,
          [params](sqlite3_stmt* s) { kvbench::bind_report_params(s, *params); });
    } else {
      bare = std::make_unique<kvbench::BareStatements>(bare_, served.expanded);
    }
    std::vector<std::string> rows;
    bare->run(&rows);
    kvbench::check_same_rows(name, served, rows);
    std::string body;
    get(target, &body);
    if (!(kvbench::reply_value(body) == served.answer)) {
      die(name + ": the reply is not what the same work answers in-process");
    }
    print(name,
          take_turns([&] { bare->run(); }, [&] { return get(target); }, options_.min_seconds));
  }

  void lists() {
    using kv::debts::Debt;
    kv::http::ListQuery first;
    first.page = 1;
    first.limit = 25;
    kv::debts::DebtListQuery debts;
    debts.page = 1;
    debts.limit = 25;
    kv::debts::DebtListQuery unpaid = debts;
    unpaid.status = "unpaid";
    kv::returns::ReturnListQuery returns;
    returns.page = 1;
    returns.limit = 25;
    const std::string page = "?page=1&limit=25";
    traced_case(
        "list /sales", "/sales" + page,
        [&](kv::db::Connection& c) { return kv::sales::list_sales(c, first); }, nullptr);
    traced_case(
        "list /purchases", "/purchases" + page,
        [&](kv::db::Connection& c) { return kv::purchases::list_purchases(c, first); }, nullptr);
    traced_case(
        "list /receivables", "/receivables" + page,
        [&](kv::db::Connection& c) { return kv::debts::list_debts(c, Debt::receivable, debts); },
        nullptr);
    traced_case(
        "list /receivables unpaid", "/receivables" + page + "&status=unpaid",
        [&](kv::db::Connection& c) { return kv::debts::list_debts(c, Debt::receivable, unpaid); },
        nullptr);
    traced_case(
        "list /payables", "/payables" + page,
        [&](kv::db::Connection& c) { return kv::debts::list_debts(c, Debt::payable, debts); },
        nullptr);
    traced_case(
        "list /sale-returns", "/sale-returns" + page,
        [&](kv::db::Connection& c) { return kv::returns::list_sale_returns(c, returns); }, nullptr);
    // Whole lists, for the callers that still read them.
    traced_case(
        "whole /receivables", "/receivables",
        [&](kv::db::Connection& c) {
          return kv::debts::list_debts(c, Debt::receivable, kv::debts::DebtListQuery{});
        },
        nullptr);
    traced_case(
        "whole /receivable-payments", "/receivable-payments",
        [&](kv::db::Connection& c) {
          return kv::debts::browse_payments(c, Debt::receivable, std::nullopt);
        },
        nullptr);
  }

  void reports() {
    const std::string today = kv::local_today();
    struct Range {
      const char* name;
      std::string from;
    };
    const Range ranges[] = {{"month", kvbench::days_ago(29)}, {"year", kvbench::days_ago(364)}};
    for (const auto& route : kv::reports::report_routes()) {
      const bool dashboard = route.query == kv::reports::QueryRecord::none;
      for (const Range& range : ranges) {
        if (dashboard && range.name != ranges[0].name) continue;
        kv::reports::ReportQuery query;
        query.date_from = dashboard ? today : range.from;
        query.date_to = today;
        const kv::reports::ReportParams params = kv::reports::resolve_params(query, today);
        std::string target(route.path);
        if (!dashboard) target += "?date_from=" + params.date_from + "&date_to=" + params.date_to;
        const std::string name =
            std::string(route.path) + " (" + (dashboard ? "today" : range.name) + ")";
        const kvbench::Work work = [&](kv::db::Connection& c) -> kv::Result<Value> {
          auto tx = kv::db::ReadTransaction::begin(c);
          if (!tx) return std::move(tx).error();
          return route.work(tx->conn(), params);
        };
        traced_case(name, target, work, &params);
        if (route.path == "/reports/profit") {
          own_bare(name + " own bare", target, work, {kProfitLines, kProfitOthers}, params,
                   [&params](const auto& rows) { return profit_values(params, rows); });
        }
        if (route.path == "/reports/stock-movements") {
          own_bare(name + " own bare", target, work, {kMovementProducts}, params,
                   [&params](const auto& rows) { return movement_values(params, rows); });
        }
      }
    }
  }

  // The report beside a bare query of its own: the reply's items, summary and total must be
  // the values the query and its arithmetic give.
  void own_bare(const std::string& name, const std::string& target, const kvbench::Work& work,
                std::vector<const char*> sqls, const kv::reports::ReportParams& params,
                OwnBare::Assemble assemble) {
    if (!wanted(name)) return;
    OwnBare bare(bare_, std::move(sqls), params, std::move(assemble));
    const Value values = bare.run();
    std::string body;
    get(target, &body);
    const Value reply = kvbench::reply_value(body);
    for (const char* key : {"items", "summary", "total"}) {
      const Value* mine = reply.find(key);
      const Value* theirs = values.find(key);
      if (!mine || !theirs || !same_values(*mine, *theirs)) {
        die(name + ": the reply's " + key + " are not the bare query's:\n  reply " +
            (mine ? kv::json::dump(*mine).substr(0, 600) : "-") + "\n  bare  " +
            (theirs ? kv::json::dump(*theirs).substr(0, 600) : "-"));
      }
    }
    (void)work;
    print(name, take_turns([&] { bare.run(); }, [&] { return get(target); }, options_.min_seconds));
  }

  // GET /database/backup beside sqlite3 .backup of the database, zip -r of the copy and the
  // picture folder, and (for the JSON reply) base64 of the archive.
  void backup() {
    if (!wanted("backup")) return;
    for (const char* tool : {"sqlite3", "zip", "base64"}) {
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
        die(std::string(tool) + " is missing: scripts/install-deps.sh --bench");
      }
    }
    const fs::path stage = dir_ / "bare-backup";
    auto bare = [&] {
      fs::remove_all(stage);
      fs::create_directories(stage);
      run("sqlite3 " + quoted(dir_ / "kelvarind.db") + " \".backup " +
          quoted(stage / "kelvarind.db") + "\"");
      run("cp -r " + quoted(dir_ / "images") + " " + quoted(stage / "images"));
      run("cd " + quoted(stage) + " && zip -q -r archive.zip kelvarind.db images");
      if (!kBackupStreams)
        run("base64 -w0 " + quoted(stage / "archive.zip") + " > " + quoted(stage / "archive.txt"));
      fs::remove_all(stage);
    };
    auto real = [&]() -> std::size_t {
      std::size_t bytes = 0;
      std::string head;
      httplib::Headers headers = {{"Authorization", "Bearer " + token_}};
      if (kBackupStreams) headers.emplace("Accept", "application/zip");
      auto res = client_->Get("/database/backup", headers, [&](const char* data, std::size_t n) {
        if (head.size() < 32) head.append(data, std::min<std::size_t>(n, 32 - head.size()));
        bytes += n;
        return true;
      });
      if (!res || res->status != 200) {
        die("/database/backup: " + (res ? std::to_string(res->status) : std::string("no reply")));
      }
      const std::string start =
          kBackupStreams ? std::string("PK\x03\x04") : "{\"data_base64\":\"UEsD";
      if (head.compare(0, start.size(), start) != 0)
        die("/database/backup: not an archive: " + head);
      return bytes;
    };
    print("backup", take_turns(bare, real, 0));
  }

  fs::path dir_;
  std::int64_t lines_;
  const Options& options_;
  Table& table_;
  std::unique_ptr<kvtest::Server> server_;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
  sqlite3* bare_ = nullptr;
  std::unique_ptr<kv::db::Connection> traced_;
};

std::vector<std::int64_t> parse_sizes(const std::string& text) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(std::atoll(text.substr(start, end - start).c_str()));
    start = end + 1;
  }
  return out;
}

// The growth of every case from shop to shop, and the goals on it.
void growth(const Table& table, const std::vector<std::int64_t>& sizes) {
  std::printf("\n== growth: exponent of the time against the sale lines (bare: the bare work's)\n");
  std::printf("%-44s", "case");
  for (std::int64_t n : sizes) std::printf(" %9lldk", static_cast<long long>(n / 1000));
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    const std::string span =
        std::to_string(sizes[i - 1] / 1000) + "k-" + std::to_string(sizes[i] / 1000) + "k";
    std::printf("  %12s %5s", span.c_str(), "bare");
  }
  std::printf("\n");
  for (const std::string& name : table.order()) {
    std::printf("%-44s", name.c_str());
    for (std::int64_t n : sizes) {
      const Figure* f = table.find(name, n);
      std::printf(" %8.1fms", f ? f->ms : NAN);
    }
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      const Figure* a = table.find(name, sizes[i - 1]);
      const Figure* b = table.find(name, sizes[i]);
      if (!a || !b) {
        std::printf("  %12s %5s", "-", "-");
        continue;
      }
      std::printf("  %12.2f %5.2f", exponent(a->ms, b->ms, sizes[i - 1], sizes[i]),
                  exponent(a->bare_ms, b->bare_ms, sizes[i - 1], sizes[i]));
    }
    std::printf("\n");
  }
}

void goals(const Table& table) {
  constexpr std::int64_t kMillion = 1000000, kFour = 4000000;
  for (const char* report : {"/reports/profit (year)", "/reports/stock-movements (year)"}) {
    const std::string own = std::string(report) + " own bare";
    if (const Figure* f = table.find(own, kMillion)) {
      kvbench::ratio_goal(
          std::string(report) + " at 1M lines / a bare query reading each line once",
          kvbench::format("%.1f ms against %.1f ms", f->ms, f->bare_ms), f->ms / f->bare_ms, 1.3);
    }
    const Figure* a = table.find(own, kMillion);
    const Figure* b = table.find(own, kFour);
    if (a && b) {
      const double e = exponent(a->ms, b->ms, kMillion, kFour);
      kvbench::goal_line(std::string(report) + " growth exponent, 1M to 4M lines",
                         kvbench::format("%.1f ms to %.1f ms", a->ms, b->ms),
                         kvbench::format("%.2f", e), "<=1.0", e <= 1.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--keep") {
      options.keep = value();
    } else if (arg == "--sizes") {
      options.sizes = parse_sizes(value());
    } else if (arg == "--min-seconds") {
      options.min_seconds = std::atof(value().c_str());
    } else if (arg == "--only") {
      options.only = value();
    } else if (arg == "--no-backup") {
      options.backup = false;
    } else {
      die("unknown argument " + arg);
    }
  }
  std::unique_ptr<kvtest::TempDir> temp;
  fs::path base;
  if (options.keep.empty()) {
    temp = std::make_unique<kvtest::TempDir>();
    base = temp->path();
  } else {
    base = options.keep;
    fs::create_directories(base);
  }
  Table table;
  for (std::int64_t lines : options.sizes) {
    const fs::path dir = prepare_shop(base, lines);
    Shop(dir, lines, options, table).measure();
    // Without --keep each shop goes once measured: the largest needs the room.
    if (options.keep.empty()) fs::remove_all(dir);
  }
  growth(table, options.sizes);
  goals(table);
  return 0;
}
