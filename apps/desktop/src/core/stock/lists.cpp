/*
 * Answers the paged lists of stock corrections and stock usages, and the cost estimate for a
 * planned usage. A list turns its query into one filter, a WHERE text plus the values for its
 * placeholders, and reuses that filter for the count, the page and, for usages, the cost sum, so
 * the figures describe the same selection. Each statement must therefore use the table aliases the
 * filter names. The rows are read by column position into JSON objects.
 */
#include "core/stock/lists.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/http/paging.hpp"
#include "core/stock/common.hpp"
#include "core/util/dates.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"

namespace kv::stock {

namespace {

// The conditions both lists share; request text is only ever bound.
struct Filter {
  // Each `?` in this text needs one entry in `values`, in the same order.
  std::string where;
  // An entry without a value is bound as NULL, and a comparison with NULL is never true.
  std::vector<std::optional<std::string>> values;
};

// The date column of a list: a stored moment (UTC) or a day.
enum class DateColumn { moment, day };

// The bounds are local days. A moment compares with the UTC moments at which they begin and
// end; a day compares as the day it is. A bound that is no day matches nothing.
Filter list_filter(std::string_view column, DateColumn kind, const StockListQuery& q) {
  // The always-true condition lets each later one start with AND, whether or not others came
  // before it.
  Filter f{" WHERE 1=1", {}};
  const std::string col(column);
  // `last` marks the upper bound. Both bounds are inclusive as days, and an absent one adds no
  // condition.
  auto add_bound = [&](const std::optional<std::string>& given, bool last) {
    if (!given) return;
    auto day = bound_day(*given);
    if (kind == DateColumn::day) {
      // date() cuts a time of day off the column, so a value on the last day still passes `<=`.
      f.where += " AND date(" + col + (last ? ") <= ?" : ") >= ?");
      f.values.push_back(day);
      return;
    }
    // The upper bound is the moment the day ends and is itself excluded. At UTC+7, 10 May as both
    // bounds runs from 9 May 17:00 UTC up to, but not including, 10 May 17:00 UTC.
    f.where += " AND " + col + (last ? " < ?" : " >= ?");
    if (!day) {
      // Adds an empty value, not nothing: the placeholder is already in the text, and skipping it
      // would shift every later value by one.
      f.values.emplace_back();
    } else {
      f.values.push_back(last ? local_day_end_utc(*day) : local_day_start_utc(*day));
    }
  };
  add_bound(q.date_from, false);
  add_bound(q.date_to, true);
  if (q.search) {
    // LIKE wildcards in the text stay wildcards.
    std::string_view text = trim_unicode_space(*q.search);
    // A search of blanks only is treated as no search.
    if (!text.empty()) {
      // Two placeholders, hence the pattern is pushed twice below. A product without a SKU is
      // compared as empty text.
      f.where += " AND (p.name LIKE ? OR COALESCE(p.sku, '') LIKE ?)";
      // "gula" becomes "%gula%", which finds the text anywhere in the name or the SKU.
      std::string pattern(1, '%');
      pattern.append(text).push_back('%');
      f.values.push_back(pattern);
      f.values.push_back(std::move(pattern));
    }
  }
  return f;
}

// Binds the filter's values from position 1, so in `sql` the filter's placeholders must come
// before any others.
Result<db::Statement> prepare_filtered(db::Connection& conn, const std::string& sql,
                                       const Filter& f) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  for (std::size_t i = 0; i < f.values.size(); ++i) {
    // SQLite counts parameters from 1, the vector from 0.
    stmt->bind(static_cast<int>(i) + 1, f.values[i]);
  }
  return stmt;
}

// The one row of an aggregate: COUNT(*) as an integer, SUM(...) as a real.
template <class T>
Result<T> aggregate(db::Connection& conn, const std::string& sql, const Filter& f) {
  // An aggregate without GROUP BY yields one row even when nothing matches, so a missing row below
  // is an internal error and not an empty result.
  auto stmt = prepare_filtered(conn, sql, f);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return internal_error(std::string(db::kNoRowsText));
  if constexpr (std::is_same_v<T, double>) {
    return stmt->col_double(0);
  } else {
    return stmt->col_int(0);
  }
}

// Every row of the page statement, each made into an object by `row_json`.
template <class RowJson>
Result<json::Array> page_rows(db::Connection& conn, const std::string& sql, const Filter& f,
                              const http::Paging& paging, RowJson row_json) {
  auto stmt = prepare_filtered(conn, sql, f);
  if (!stmt) return std::move(stmt).error();
  // LIMIT and OFFSET stand behind the filter in the text and take the next two positions: with two
  // dates and a search there are four values, so they are 5 and 6.
  int next = static_cast<int>(f.values.size()) + 1;
  stmt->bind(next, paging.limit);
  stmt->bind(next + 1, paging.offset);
  json::Array items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    items.push_back(row_json(*stmt));
  }
  return items;
}

// `total` counts all matching rows, not the items on this page, so a caller can work out the
// number of pages.
json::Value page_json(json::Array items, std::int64_t total, const http::Paging& paging) {
  return json::Object{{"items", std::move(items)},
                      {"total", total},
                      {"page", paging.page},
                      {"limit", paging.limit}};
}

// Joins products just as the page statement does: the search names its columns, and the inner join
// must drop the same rows for the total to fit the pages.
constexpr std::string_view kAdjustmentCountSql =
    "SELECT COUNT(*) FROM stock_adjustments sa JOIN products p ON sa.product_id = p.id";
// The left join on users keeps a correction whose creator has no user row; the name is then NULL.
constexpr std::string_view kAdjustmentPageSql =
    "SELECT sa.id, sa.product_id, p.name AS product_name, p.sku, sa.qty_before, sa.qty_after, "
    "sa.qty_delta, sa.reason, sa.note, sa.unit_cost, sa.total_cost, sa.expense_id, "
    "sa.created_by, u.name AS created_by_name, sa.created_at "
    "FROM stock_adjustments sa JOIN products p ON sa.product_id = p.id "
    "LEFT JOIN users u ON sa.created_by = u.id";
// The id settles the order of rows created at the same moment, so a row keeps its place from one
// page to the next.
constexpr std::string_view kAdjustmentOrder =
    " ORDER BY sa.created_at DESC, sa.id DESC LIMIT ? OFFSET ?";

// The numbers are positions in kAdjustmentPageSql, so a column added or moved there must be
// followed here. The optional readers keep a NULL apart from 0 or empty text, as with unit_cost of
// a minus correction.
json::Value adjustment_row_json(const db::Statement& s) {
  return json::Object{{"id", s.col_opt_text(0)},
                      {"product_id", s.col_opt_text(1)},
                      {"product_name", s.col_opt_text(2)},
                      {"sku", s.col_opt_text(3)},
                      {"qty_before", s.col_opt_double(4)},
                      {"qty_after", s.col_opt_double(5)},
                      {"qty_delta", s.col_opt_double(6)},
                      {"reason", s.col_opt_text(7)},
                      {"note", s.col_opt_text(8)},
                      {"unit_cost", s.col_opt_double(9)},
                      {"total_cost", s.col_opt_double(10)},
                      {"expense_id", s.col_opt_text(11)},
                      {"created_by", s.col_opt_text(12)},
                      {"created_by_name", s.col_opt_text(13)},
                      {"created_at", s.col_opt_text(14)}};
}

constexpr std::string_view kUsageCountSql =
    "SELECT COUNT(*) FROM stock_usages su JOIN products p ON su.product_id = p.id";
// Relies on at most one base unit per product: a second would repeat the usage on the page but not
// in the count.
constexpr std::string_view kUsagePageSql =
    "SELECT su.id, su.product_id, p.name AS product_name, p.sku, su.qty_base, su.total_cost, "
    "su.expense_id, su.expense_date, su.note, su.created_by, u.name AS created_by_name, "
    "su.created_at, pu.unit_name AS base_unit_name "
    "FROM stock_usages su JOIN products p ON su.product_id = p.id "
    "LEFT JOIN users u ON su.created_by = u.id "
    "LEFT JOIN product_units pu ON pu.product_id = p.id AND pu.is_base = 1";
constexpr std::string_view kUsageOrder =
    " ORDER BY su.expense_date DESC, su.created_at DESC LIMIT ? OFFSET ?";
// SUM over no rows is NULL, which COALESCE turns into 0 for an empty selection.
constexpr std::string_view kUsageCostSql =
    "SELECT COALESCE(SUM(su.total_cost), 0) FROM stock_usages su "
    "JOIN products p ON su.product_id = p.id";

// Reads kUsagePageSql by position, with the base unit's name as the last column; it is null when
// the product has no base unit.
json::Value usage_row_json(const db::Statement& s) {
  return json::Object{{"id", s.col_opt_text(0)},
                      {"product_id", s.col_opt_text(1)},
                      {"product_name", s.col_opt_text(2)},
                      {"sku", s.col_opt_text(3)},
                      {"qty_base", s.col_opt_double(4)},
                      {"total_cost", s.col_opt_double(5)},
                      {"expense_id", s.col_opt_text(6)},
                      {"expense_date", s.col_opt_text(7)},
                      {"note", s.col_opt_text(8)},
                      {"created_by", s.col_opt_text(9)},
                      {"created_by_name", s.col_opt_text(10)},
                      {"created_at", s.col_opt_text(11)},
                      {"base_unit_name", s.col_opt_text(12)}};
}

}  // namespace

// The count and the page run on the one connection leased here, one after the other, with the same
// filter.
Result<json::Value> list_stock_adjustments(db::Pool& pool, const StockListQuery& query) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  db::Connection& conn = lease->get();
  http::Paging paging = http::paging(query.page, query.limit);
  Filter f = list_filter("sa.created_at", DateColumn::moment, query);

  auto total = aggregate<std::int64_t>(conn, std::string(kAdjustmentCountSql) + f.where, f);
  if (!total) return std::move(total).error();
  auto items =
      page_rows(conn, std::string(kAdjustmentPageSql) + f.where + std::string(kAdjustmentOrder), f,
                paging, adjustment_row_json);
  if (!items) return std::move(items).error();
  return page_json(std::move(*items), *total, paging);
}

Result<json::Value> list_stock_usages(db::Pool& pool, const StockListQuery& query) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  db::Connection& conn = lease->get();
  http::Paging paging = http::paging(query.page, query.limit);
  // The usage date is a plain day, so the bounds are compared as days without a change of time
  // zone.
  Filter f = list_filter("su.expense_date", DateColumn::day, query);

  auto total = aggregate<std::int64_t>(conn, std::string(kUsageCountSql) + f.where, f);
  if (!total) return std::move(total).error();
  auto items = page_rows(conn, std::string(kUsagePageSql) + f.where + std::string(kUsageOrder), f,
                         paging, usage_row_json);
  if (!items) return std::move(items).error();
  // Runs without LIMIT, so the sum covers every usage the filter selects: with 120 matches and 50
  // to a page it still adds up all 120.
  auto cost = aggregate<double>(conn, std::string(kUsageCostSql) + f.where, f);
  if (!cost) return std::move(cost).error();

  json::Value reply = page_json(std::move(*items), *total, paging);
  reply["summary"] = json::Object{{"total_cost", *cost}, {"usage_count", *total}};
  return reply;
}

// The quantity is checked before a connection is taken, so a refused request does not occupy the
// pool.
Result<json::Value> estimate_stock_usage(db::Pool& pool, const StockUsageEstimateQuery& query) {
  KV_TRY(detail::check_usage_qty(query.qty_base));
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  auto cost = costing::estimate_cost(lease->get(), query.product_id, query.qty_base);
  if (!cost) return std::move(cost).error();
  return json::Value(json::Object{{"total_cost", *cost}});
}

}  // namespace kv::stock
