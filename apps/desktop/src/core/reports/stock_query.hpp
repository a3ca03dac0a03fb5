// The product counts of the stock report and the low-stock rule that the dashboard shares.
#pragma once

#include <cstdint>

#include "core/db/sqlite.hpp"

namespace kv::reports {

// Active goods: what the stock figures cover.
#define KV_ACTIVE_GOODS(p) p ".product_type = 'barang' AND " p ".is_active = 1"
// Low on stock: a minimum above 0 and a stock (absent as 0) at or below it, out of stock
// included.
#define KV_LOW_STOCK(p)                                   \
  "COALESCE(" p ".min_stock_base, 0) > 0 AND COALESCE(" p \
  ".stock_base, "                                         \
  "0) <= COALESCE(" p ".min_stock_base, 0)"

struct StockCounts {
  std::int64_t product_count = 0;          // active goods
  std::int64_t low_stock_count = 0;        // low and still above 0
  std::int64_t out_of_stock_count = 0;     // stock at or below 0
  std::int64_t low_stock_alert_count = 0;  // low, out of stock included
};

Result<StockCounts> stock_counts(db::Connection& conn);

}  // namespace kv::reports
