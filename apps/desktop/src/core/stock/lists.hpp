// The read-only stock routes: the corrections list, the usage list with its cost summary, and
// the cost estimate of a planned usage. Paged lists run their statements one after another on
// one pooled connection without a transaction.
#pragma once

#include "core/db/pool.hpp"
#include "core/json/value.hpp"
#include "core/stock/records.hpp"

namespace kv::stock {

// GET /stock-adjustments: newest created first, filtered by creation day and product name or
// code; {items, limit, page, total}.
Result<json::Value> list_stock_adjustments(db::Pool& pool, const StockListQuery& query);

// GET /stock-usages: latest expense date first, filtered by expense day and product name or
// code; {items, limit, page, summary: {total_cost, usage_count}, total}. A failed cost sum is
// a 500, never a silent 0.
Result<json::Value> list_stock_usages(db::Pool& pool, const StockListQuery& query);

// GET /stock-usages/estimate: {total_cost} of the layers the usage would take, writing nothing.
Result<json::Value> estimate_stock_usage(db::Pool& pool, const StockUsageEstimateQuery& query);

}  // namespace kv::stock
