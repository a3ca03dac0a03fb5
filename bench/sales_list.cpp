// GET /sales?page=1&limit=25&search=... over 250,000 sales, beside the list's two statements
// (the count and the page) run in-process through SQLite's C API on the same file, in one run.
// Reports the median and the slowest time of each and the ratio of the medians; a reply that is
// not 200, or one whose total and rows are not what the two statements answer, is a fault
// (exit 1).
//
//   bench_sales_list [--rounds N]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// 250,000 sales over two years, one every ~4 minutes, by 4 cashiers; every third sale to one of
// 2,000 customers; two lines each. Set-based, in one transaction.
constexpr const char* kFill = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4)
INSERT INTO users (id, username, password_hash, name, role)
  SELECT 'kasir' || i, 'kasir' || i, 'x', 'Kasir ' || i, 'kasir' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO customers (id, name) SELECT 'C' || i, 'Pelanggan ' || printf('%04d', i) ||
  CASE i % 50 WHEN 0 THEN ' Sinar Jaya' ELSE '' END FROM n;
INSERT INTO products (id, name, product_type, price_sell) VALUES ('P', 'Produk', 'jasa', 1000);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000)
INSERT INTO sales (id, invoice_no, customer_id, subtotal, total, payment_method, created_by,
  created_at)
  SELECT 'S' || i, 'JL-' || strftime('%Y%m%d%H%M%S', datetime('2023-01-01', '+' || (i * 250) ||
    ' seconds')), CASE WHEN i % 3 = 0 THEN 'C' || (i % 2000 + 1) END, 2000, 2000, 'tunai',
    'kasir' || (i % 4 + 1), datetime('2023-01-01', '+' || (i * 250) || ' seconds') FROM n;
INSERT INTO sale_items (id, sale_id, product_id, product_name, unit_name, product_type, qty,
  qty_base, unit_price, subtotal)
  SELECT id || '-' || k, id, 'P', 'Produk', 'pcs', 'jasa', 1, 1, 1000, 1000
  FROM sales, (SELECT 1 AS k UNION ALL SELECT 2);
COMMIT;
ANALYZE;
)SQL";

// The list's two statements for a search, as list_sales runs them.
constexpr const char* kCountSql =
    "SELECT COUNT(*) FROM sales s LEFT JOIN customers c ON s.customer_id = c.id "
    "LEFT JOIN users u ON s.created_by = u.id "
    "WHERE s.invoice_no LIKE ?1 OR c.name LIKE ?1 OR u.name LIKE ?1 ";
constexpr const char* kPageSql =
    "SELECT s.id, s.invoice_no, s.customer_id, c.name, s.subtotal, s.discount, "
    "CASE WHEN typeof(s.tax_amount) IN ('integer', 'real') THEN s.tax_amount ELSE 0.0 END, "
    "s.total, s.payment_method, s.payment_status, s.paid_amount, s.change_amount, "
    "s.created_by, u.name, s.created_at, "
    "(SELECT COUNT(*) FROM sale_items si WHERE si.sale_id = s.id) "
    "FROM sales s LEFT JOIN customers c ON s.customer_id = c.id "
    "LEFT JOIN users u ON s.created_by = u.id "
    "WHERE s.invoice_no LIKE ?1 OR c.name LIKE ?1 OR u.name LIKE ?1 "
    "ORDER BY s.created_at DESC LIMIT ?2 OFFSET ?3";

struct Times {
  std::vector<double> ms;
  double median() const { return ms[ms.size() / 2]; }
  double slowest() const { return ms.back(); }
};

Times measure(int rounds, const std::function<bool()>& one) {
  Times t;
  one();  // warm the page cache
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!one()) {
      std::fprintf(stderr, "fault in round %d\n", i);
      std::exit(1);
    }
    t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.ms.begin(), t.ms.end());
  return t;
}

// What a page holds: the total, then each row's id, invoice, total and line count.
struct Page {
  std::int64_t total = -1;
  std::vector<std::string> rows;
  bool operator==(const Page&) const = default;
};

std::string row_text(std::string_view id, std::string_view invoice, double total,
                     std::int64_t lines) {
  char figures[64];
  std::snprintf(figures, sizeof figures, "|%.2f|%lld", total, static_cast<long long>(lines));
  return std::string(id) + "|" + std::string(invoice) + figures;
}

// Both statements to their end, the page's columns read as the list reads them; what they
// answer goes to `out` when given.
bool bare_statements(sqlite3* db, const std::string& pattern, Page* out = nullptr) {
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* page = nullptr;
  bool ok = sqlite3_prepare_v2(db, kCountSql, -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, kPageSql, -1, &page, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(count, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) > 0;
    if (out) out->total = sqlite3_column_int64(count, 0);
    sqlite3_bind_text(page, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(page, 2, 25);
    sqlite3_bind_int64(page, 3, 0);
    int rows = 0;
    while (ok && sqlite3_step(page) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(page); ++c) {
        if (sqlite3_column_type(page, c) == SQLITE_TEXT) sqlite3_column_text(page, c);
      }
      if (out) {
        out->rows.push_back(row_text(reinterpret_cast<const char*>(sqlite3_column_text(page, 0)),
                                     reinterpret_cast<const char*>(sqlite3_column_text(page, 1)),
                                     sqlite3_column_double(page, 7),
                                     sqlite3_column_int64(page, 15)));
      }
      ++rows;
    }
    ok = ok && rows == 25;
  }
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  return ok;
}

// The same of the reply's JSON; none when it lacks them.
std::optional<Page> reply_page(const std::string& body) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(body, fault);
  if (!doc) return std::nullopt;
  kv::json::Value reply = kv::json::to_value(doc->root());
  const kv::json::Value* total = reply.find("total");
  const kv::json::Value* items = reply.find("items");
  if (!total || !total->is_int() || !items || !items->is_array()) return std::nullopt;
  Page page;
  page.total = total->as_int();
  for (const kv::json::Value& item : items->as_array()) {
    const kv::json::Value* id = item.find("id");
    const kv::json::Value* invoice = item.find("invoice_no");
    const kv::json::Value* sum = item.find("total");
    const kv::json::Value* lines = item.find("item_count");
    if (!id || !invoice || !sum || !lines || !sum->is_number() || !lines->is_int()) {
      return std::nullopt;
    }
    page.rows.push_back(
        row_text(id->as_string(), invoice->as_string(), sum->as_double(), lines->as_int()));
  }
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  kvtest::TempDir dir;
  { kvtest::Server first(dir.path()); }
  {
    kvtest::Db db = kvtest::Db::in(dir.path());
    db.exec(kFill);
  }
  kvtest::Server server(dir.path());
  const std::string token = kvtest::login(server);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2((dir.path() / "kelvarind.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  std::printf("Sales list over 250,000 sales, page 1 of 25, %d rounds each\n", rounds);
  for (const std::string search : {"Sinar", "Kasir 3", "JL-2024"}) {
    std::string query = search;
    for (auto& ch : query) {
      if (ch == ' ') ch = '+';
    }
    const std::string request = "GET /sales?page=1&limit=25&search=" + query +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\n\r\n";
    kvtest::RawConnection conn(server.port());
    // Before any time is taken: the reply holds what the bare statements answer.
    if (!conn.send(request)) return 1;
    auto first = conn.read_response(std::chrono::seconds(60));
    Page bare_page;
    if (!first || first->status != 200 || !bare_statements(db, "%" + search + "%", &bare_page) ||
        reply_page(first->body) != bare_page) {
      std::fprintf(stderr, "search=%s: the reply is not what the two statements answer\n",
                   search.c_str());
      return 1;
    }
    Times http = measure(rounds, [&] {
      if (!conn.send(request)) return false;
      auto res = conn.read_response(std::chrono::seconds(60));
      return res && res->status == 200;
    });
    Times bare = measure(rounds, [&] { return bare_statements(db, "%" + search + "%"); });
    std::printf(
        "search=%-8s GET /sales: median %7.2f ms, slowest %7.2f ms | two statements "
        "in-process: median %7.2f ms, slowest %7.2f ms | ratio %.2f\n",
        search.c_str(), http.median(), http.slowest(), bare.median(), bare.slowest(),
        http.median() / bare.median());
  }
  sqlite3_close(db);
  return 0;
}
