// GET /reports/stock: the active goods as they stand now, with a status word each, and the
// four product counts. The range is echoed and filters nothing; the search and low_stock_only
// narrow the rows and total, never the counts.
#include "core/reports/reports.hpp"
#include "core/reports/stock_query.hpp"

namespace kv::reports {

namespace {

#define KV_STOCK_SOURCE(cond)                                                 \
  "FROM products prod LEFT JOIN categories cat ON cat.id = prod.category_id " \
  "WHERE " KV_ACTIVE_GOODS("prod") " AND (?8 = 0 OR (" KV_LOW_STOCK("prod") "))" cond

#define KV_PRODUCT_MATCHES " AND (prod.name LIKE ?3 OR prod.sku LIKE ?3 OR cat.name LIKE ?3)"

// Columns: id, name, sku, category_name, stock_base, min_stock_base; by name.
#define KV_STOCK_ROWS(cond)                                                           \
  "SELECT prod.id, prod.name, prod.sku, cat.name AS category_name, prod.stock_base, " \
  "prod.min_stock_base " KV_STOCK_SOURCE(cond) " ORDER BY prod.name LIMIT ?4 OFFSET ?5"

constexpr std::string_view kSearchCount = "SELECT COUNT(*) " KV_STOCK_SOURCE(KV_PRODUCT_MATCHES);
constexpr std::string_view kRows = KV_STOCK_ROWS("");
constexpr std::string_view kSearchRows = KV_STOCK_ROWS(KV_PRODUCT_MATCHES);

std::string_view stock_status(double stock, double minimum) {
  if (stock <= 0) return "habis";
  if (minimum > 0 && stock <= minimum) return "menipis";
  return "cukup";
}

json::Value stock_row(const db::Statement& row) {
  double stock = row_get_number(row, 4);
  double minimum = row_get_number(row, 5);
  return json::Object{{"id", row.col_text(0)},
                      {"name", row.col_text(1)},
                      {"sku", opt_text(row, 2)},
                      {"category_name", opt_text(row, 3)},
                      {"stock_base", stock},
                      {"min_stock_base", minimum},
                      {"status", stock_status(stock, minimum)}};
}

}  // namespace

Result<json::Value> report_stock(db::Connection& conn, const ReportParams& params) {
  auto counts = stock_counts(conn);
  if (!counts) return std::move(counts).error();
  // Without a search the total is one of the counts: every active good, or the low ones.
  std::int64_t total =
      params.low_stock_only ? counts->low_stock_alert_count : counts->product_count;
  if (params.pattern) {
    KV_TRY(one_row(conn, kSearchCount, params,
                   [&](const db::Statement& row) { total = row.col_int(0); }));
  }
  json::Array items;
  KV_TRY(each_row(conn, params.pattern ? kSearchRows : kRows, params,
                  [&](const db::Statement& row) { items.push_back(stock_row(row)); }));
  json::Object summary{{"product_count", counts->product_count},
                       {"low_stock_count", counts->low_stock_count},
                       {"out_of_stock_count", counts->out_of_stock_count},
                       {"low_stock_alert_count", counts->low_stock_alert_count}};
  return reply_frame(params, total, std::move(items), std::move(summary));
}

}  // namespace kv::reports
