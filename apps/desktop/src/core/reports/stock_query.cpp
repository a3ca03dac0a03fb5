/*
 * Fills the stock report's four product counts from a single query whose column order the reader
 * relies on.
 */
#include "core/reports/stock_query.hpp"

namespace kv::reports {

namespace {

// COUNT skips the NULL that a CASE without a match yields, so each column counts its own
// condition: stock 0 with minimum 5 adds to the third and fourth, not the second.
constexpr std::string_view kCounts =
    "SELECT COUNT(*), COUNT(CASE WHEN " KV_LOW_STOCK("prod") " AND COALESCE(prod.stock_base, "
    "0) > 0 THEN 1 END), COUNT(CASE WHEN COALESCE(prod.stock_base, 0) <= 0 THEN 1 END), "
    "COUNT(CASE WHEN " KV_LOW_STOCK("prod") " THEN 1 END) FROM products prod WHERE "
    KV_ACTIVE_GOODS("prod");

}  // namespace

Result<StockCounts> stock_counts(db::Connection& conn) {
  auto stmt = conn.prepare(kCounts);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  StockCounts counts;
  if (!*row) return counts;
  counts.product_count = stmt->col_int(0);
  counts.low_stock_count = stmt->col_int(1);
  counts.out_of_stock_count = stmt->col_int(2);
  counts.low_stock_alert_count = stmt->col_int(3);
  return counts;
}

}  // namespace kv::reports
