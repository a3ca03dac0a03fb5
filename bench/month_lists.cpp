// One month of a list over a year of records through the real server, beside the list's own
// statements run in-process through SQLite's C API on the same file, in the same iteration:
// GET /stock-usages over 100,000 usages. Each iteration times both; `ratio` is HTTP / SQL.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/json/parse.hpp"
#include "goal_reporter.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 200 products with a base unit; 100,000 usages with their expenses, spread evenly over the
// days of 2024, several a day.
constexpr const char* kFill = R"SQL(
PRAGMA foreign_keys = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)
INSERT INTO products (id, name, sku, product_type, price_buy_base, stock_base)
SELECT 'p' || i, 'Produk ' || i, 'BRG-' || i, 'barang', 1000, 0 FROM n;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, is_base, is_default_sale)
SELECT 'u-' || id, id, 'pcs', 1, 1, 1 FROM products WHERE id LIKE 'p%';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, created_by,
  created_at, updated_at)
SELECT 'e' || i, (SELECT id FROM expense_categories WHERE name = 'Pemakaian Barang'),
  1000 + i % 500, date('2024-01-01', '+' || (i % 366) || ' days'), 'internal',
  'Pemakaian: Produk ' || (i % 200 + 1) || ' (1.0000 pcs)',
  (SELECT id FROM users LIMIT 1),
  datetime('2024-01-01 08:00:00', '+' || (i % 366) || ' days', '+' || (i / 366) || ' seconds'),
  datetime('2024-01-01 08:00:00', '+' || (i % 366) || ' days', '+' || (i / 366) || ' seconds')
FROM n;
INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date, note,
  created_by, created_at)
SELECT 'su' || substr(id, 2), 'p' || (CAST(substr(id, 2) AS INTEGER) % 200 + 1), 1, amount, id,
  expense_date, NULL, created_by, created_at FROM expenses WHERE payment_method = 'internal';
COMMIT;
PRAGMA foreign_keys = ON;
ANALYZE;
)SQL";

// Both sides of the comparison share one database file: `server` answers over HTTP from its own
// process, `conn` reads the file directly. Members are destroyed in reverse order, so the
// connection and then the server are gone before `dir`, which holds the file.
struct Shop {
  kvtest::TempDir dir;
  std::unique_ptr<kvtest::Server> server;
  std::unique_ptr<kv::db::Connection> conn;  // the in-process side
  std::string token;

  Shop() {
    // The first start makes the schema and the administrator; the rows go straight in.
    { kvtest::Server first(dir.path()); }
    auto opened = kv::db::Connection::open((dir.path() / "kelvarind.db").string());
    // A throw from this constructor leaves the static in shop() unbuilt, so no caller ever sees a
    // half-filled shop.
    if (!opened) throw std::runtime_error(opened.error().message);
    conn = std::move(opened).value();
    // The fill comes before the second server start, so that server opens a file whose rows and
    // ANALYZE statistics are already in place.
    if (!conn->exec(kFill)) throw std::runtime_error("fill");
    server = std::make_unique<kvtest::Server>(dir.path());
    token = kvtest::login(*server);
  }
};

// Built on the first call and then shared by the benchmarks. side_by_side() calls it ahead of its
// loop, so the fill and the server starts stay out of the measured times.
Shop& shop() {
  static Shop s;
  return s;
}

// The list's statements: each prepared from its text, bound, stepped to the end, finalized, as
// a list request does (its connection's statement cache aside).
struct Statement {
  std::string sql;
  // Bound without a copy, so a Statement must outlive any sqlite3_stmt prepared from it.
  std::vector<std::string> texts;   // bound first, in order
  std::vector<sqlite3_int64> ints;  // then these
};

// The statement prepared with its values bound; the caller finalizes it.
sqlite3_stmt* prepare_bound(sqlite3* db, const Statement& s) {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves `stmt` null, so there is nothing to finalize before the throw.
  if (sqlite3_prepare_v2(db, s.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  // SQLite numbers parameters from 1, hence the increment before each bind. One counter runs
  // through both lists: with the two June dates and {25, 0}, the dates take 1 and 2, LIMIT takes 3
  // and OFFSET 4. The text parameters must therefore come first in the SQL.
  int i = 0;
  for (const auto& t : s.texts) sqlite3_bind_text(stmt, ++i, t.c_str(), -1, SQLITE_STATIC);
  for (auto n : s.ints) sqlite3_bind_int64(stmt, ++i, n);
  return stmt;
}

// Fetches the size of every column, so the bare side pays for reading the values and not just for
// finding the rows. sqlite3_column_bytes turns a number into text first and gives 0 for NULL. The
// sum exists to give the caller a result that depends on all the reads.
std::size_t run(sqlite3* db, const Statement& s) {
  sqlite3_stmt* stmt = prepare_bound(db, s);
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
  }
  sqlite3_finalize(stmt);
  return bytes;
}

// The first column of every row of the statement, as text.
std::vector<std::string> first_column(sqlite3* db, const Statement& s) {
  sqlite3_stmt* stmt = prepare_bound(db, s);
  std::vector<std::string> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The pointer is valid only until the next step, so the text is copied at once. A NULL becomes
    // an empty string, which keeps one entry per row.
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(stmt);
  return out;
}

// The reply holds what the bare statements answer: its total is their count (the first
// statement) and its items are their page (the second), by id and in order.
bool same_values(const std::string& body, sqlite3* db, const std::vector<Statement>& statements) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(body, fault);
  if (!doc) return false;
  kv::json::Value reply = kv::json::to_value(doc->root());
  const kv::json::Value* total = reply.find("total");
  const kv::json::Value* items = reply.find("items");
  // A reply of another shape counts as a mismatch, not as an empty list.
  if (!total || !total->is_int() || !items || !items->is_array()) return false;
  std::vector<std::string> ids;
  for (const kv::json::Value& item : items->as_array()) {
    const kv::json::Value* id = item.find("id");
    if (!id || !id->is_string()) return false;
    ids.push_back(id->as_string());
  }
  // The count is compared as text because first_column() reads text: for June both sides are
  // {"8190"}. The vectors compare element by element, so a different order of ids fails too. That
  // is stable because filled rows of one day differ in created_at. A third statement is timed but
  // not compared.
  return first_column(db, statements[0]) ==
             std::vector<std::string>{std::to_string(total->as_int())} &&
         first_column(db, statements[1]) == ids;
}

// Checks once that both sides give the same answer, then times them back to back in each iteration
// and reports averages. `statements` must start with the count and then the page, since
// same_values() picks them by position.
void side_by_side(benchmark::State& state, const std::string& path,
                  const std::vector<Statement>& statements) {
  Shop& s = shop();
  httplib::Client client("127.0.0.1", s.server->port());
  // One connection serves all requests, so connecting is not part of each time; without Nagle's
  // delay a small request leaves at once.
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers = {{"Authorization", "Bearer " + s.token}};
  double http_seconds = 0;
  double sql_seconds = 0;
  std::size_t reply_bytes = 0;
  // This untimed request also opens the connection and lets both sides touch the data before the
  // first measurement.
  auto first = client.Get(path, headers);
  if (!first || first->status != 200 || !same_values(first->body, s.conn->raw(), statements)) {
    state.SkipWithError("the bare statements do not answer what the reply holds");
    return;
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto res = client.Get(path, headers);
    auto t1 = Clock::now();
    if (!res || res->status != 200) {
      // SkipWithError does not leave the loop by itself, so the break is needed. The temporary
      // string lives until the call returns, which keeps its c_str() valid.
      state.SkipWithError(res ? ("status " + std::to_string(res->status)).c_str() : "no reply");
      break;
    }
    reply_bytes = res->body.size();
    std::size_t bytes = 0;
    for (const Statement& st : statements) bytes += run(s.conn->raw(), st);
    // t1 ends the HTTP span and starts the SQL span; t2 is taken before the bookkeeping below, so
    // neither span includes it.
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(bytes);
    http_seconds += std::chrono::duration<double>(t1 - t0).count();
    sql_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations());
  // Guards the averages below against division by zero.
  if (n == 0) return;
  state.counters["http_ms"] = http_seconds / n * 1e3;
  state.counters["sql_ms"] = sql_seconds / n * 1e3;
  // A ratio of the two sums, not a mean of per-iteration ratios, so slow iterations weigh more. It
  // is 0 when no SQL time was measured.
  state.counters["ratio"] = sql_seconds > 0 ? http_seconds / sql_seconds : 0;
  state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
}

// Both ends are inclusive. kFill gives each of these 30 days 273 rows, so the month holds 8,190.
const std::vector<std::string> kJune = {"2024-06-01", "2024-06-30"};

// date() around the column drops any time of day, but it also keeps SQLite from using a plain
// index on expense_date for the range. The leading space matters, as the text is appended straight
// after a table name or alias.
constexpr const char* kUsageWhere =
    " WHERE 1=1 AND date(su.expense_date) >= date(?) AND date(su.expense_date) <= date(?)";

// Count, page and sum share one WHERE text and the same dates as the URL; a change to one must be
// made in the others, or the check in side_by_side() fails.
void BM_StockUsagesMonth(benchmark::State& state) {
  // Pages count from 1: page 1 gives OFFSET 0 and page 200 gives 199 * 25 = 4975, still inside the
  // 8,190 rows.
  std::int64_t page = state.range(0);
  std::string where = kUsageWhere;
  side_by_side(
      state, "/stock-usages?date_from=2024-06-01&date_to=2024-06-30&page=" + std::to_string(page),
      {{"SELECT COUNT(*) FROM stock_usages su JOIN products p ON su.product_id = p.id" + where,
        kJune,
        {}},
       {"SELECT su.id, su.product_id, p.name AS product_name, p.sku, su.qty_base, "
        "su.total_cost, su.expense_id, su.expense_date, su.note, su.created_by, "
        "u.name AS created_by_name, su.created_at, pu.unit_name AS base_unit_name "
        "FROM stock_usages su JOIN products p ON su.product_id = p.id "
        "LEFT JOIN users u ON su.created_by = u.id "
        "LEFT JOIN product_units pu ON pu.product_id = p.id AND pu.is_base = 1" +
            where + " ORDER BY su.expense_date DESC, su.created_at DESC LIMIT ? OFFSET ?",
        kJune,
        {25, (page - 1) * 25}},
       {"SELECT COALESCE(SUM(su.total_cost), 0) FROM stock_usages su "
        "JOIN products p ON su.product_id = p.id" +
            where,
        kJune,
        {}}});
}
// Real time is needed because the server works in another process, whose CPU time this one would
// not count.
BENCHMARK(BM_StockUsagesMonth)
    ->ArgName("page")
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

constexpr const char* kExpenseWhere = " WHERE date(e.expense_date) BETWEEN date(?) AND date(?)";

// Arg 0: the page; arg 1: 1 filters by the (only) category.
void BM_ExpensesMonth(benchmark::State& state) {
  std::int64_t page = state.range(0);
  bool by_category = state.range(1) == 1;
  std::string category;
  {
    // The id is looked up by name, the same way kFill finds it.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(shop().conn->raw(),
                       "SELECT id FROM expense_categories WHERE name = 'Pemakaian Barang'", -1,
                       &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // Copied into `category` because the column text dies with the finalize below.
      category = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  std::string where = kExpenseWhere;
  std::vector<std::string> texts = kJune;
  // The extra `?` follows the two dates, so the category is pushed last and binds as 3, moving
  // LIMIT and OFFSET to 4 and 5. Every row kFill writes has this category, so the filter adds work
  // without removing any of them.
  if (by_category) {
    where += " AND e.category_id = ?";
    texts.push_back(category);
  }
  side_by_side(state,
               "/expenses?date_from=2024-06-01&date_to=2024-06-30&page=" + std::to_string(page) +
                   (by_category ? "&category_id=" + category : ""),
               {{"SELECT COUNT(*) FROM expenses e" + where, texts, {}},
                {"SELECT e.id, e.category_id, c.name AS category_name, e.amount, e.expense_date, "
                 "e.payment_method, e.note, e.created_at, u.name AS created_by_name "
                 "FROM expenses e JOIN expense_categories c ON c.id = e.category_id "
                 "LEFT JOIN users u ON u.id = e.created_by" +
                     where + " ORDER BY e.expense_date DESC, e.created_at DESC LIMIT ? OFFSET ?",
                 texts,
                 {25, (page - 1) * 25}},
                {"SELECT COALESCE(SUM(e.amount), 0.0) FROM expenses e" + where, texts, {}}});
}
// The third case repeats page 1 with the filter on, so its cost can be read against the first.
BENCHMARK(BM_ExpensesMonth)
    ->ArgNames({"page", "category"})
    ->Args({1, 0})
    ->Args({200, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

// Initialize comes first because it takes the benchmark flags out of argv. The reporter gets an
// empty goal list, and the result of the run becomes the exit code.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvbench::GoalReporter reporter({});
  return kvbench::run_benchmarks(reporter);
}
