// What every report shares: the resolved request, the statement binds, the readers of result
// columns, the list-report reply frame and its plain/search statement variants, and the road
// of one report on the pool (at most three at once, each in one read transaction).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/http/paging.hpp"
#include "core/json/value.hpp"
#include "core/reports/records.hpp"

namespace kv::reports {

// The range of local days on a stored column: the raw text range first, so that the column's
// index serves it (and an ORDER BY on the column), then the test that decides. A stored moment
// (UTC) counts from the moment the first day begins to the one the day after the last begins;
// a stored day alone ("YYYY-MM-DD", a payment dated another day) counts as that day whatever
// the zone. Both bounds must name a day; a text that date() cannot read matches nothing.
#define KV_REPORT_RANGE(col)                                                                 \
  col " >= min(?11, ?9) AND " col " < ?12 AND CASE WHEN length(" col ") = 10 THEN date(" col \
      ") BETWEEN ?9 AND ?10 ELSE " col " >= ?11 AND date(" col ") IS NOT NULL END"

// A sale that the search finds: by its invoice number or its customer's name (a sale without a
// customer by its number only). `s` names the sales alias.
#define KV_SALE_MATCHES(s)                                                         \
  "(" s ".invoice_no LIKE ?3 OR EXISTS (SELECT 1 FROM customers c WHERE c.id = " s \
  ".customer_id AND c.name LIKE ?3))"

// A request resolved once. Every report statement binds by these numbers, each using those it
// needs:
//   ?1 date_from   ?2 date_to   ?3 search pattern (NULL without a search)   ?4 limit
//   ?5 offset   ?6 payment-method filter (NULL without one)   ?7 today (local)
//   ?8 low_stock_only (1 or 0)   ?9 first day   ?10 last day (each NULL when its bound names no
//   day)   ?11 the UTC moment the first day begins   ?12 the one the day after the last begins
// Days are the local days of this PC's time zone; stored moments are UTC.
struct ReportParams {
  std::string date_from;
  std::string date_to;
  http::Paging paging;
  std::optional<std::string> pattern;
  std::optional<std::string> payment_method;
  bool low_stock_only = false;
  std::string today;
  std::optional<std::string> first_day;
  std::optional<std::string> last_day;
  std::optional<std::string> from_utc;
  std::optional<std::string> until_utc;
};

// The default range runs from the first day of today's month to today.
struct DateRange {
  std::string date_from;
  std::string date_to;
};
DateRange report_date_range(const ReportQuery& query, std::string_view today);
http::Paging report_paging(const ReportQuery& query);
// "%" + the search trimmed of Unicode white space + "%"; none when nothing is left.
std::optional<std::string> report_search_pattern(const ReportQuery& query);
// `today` is the local date, read once per request by the caller.
ReportParams resolve_params(const ReportQuery& query, std::string today);

void bind_params(db::Statement& stmt, const ReportParams& params);

// A REAL or INTEGER column as a real; NULL as 0.0.
double row_get_number(const db::Statement& row, int col);
// numerator / divisor, or 0 when the divisor is 0.0001 or less in magnitude (margins, costs
// per unit).
double guarded_ratio(double numerator, double divisor);

// Whether `text` is LIKE `pattern` as the engine's operator has it (ASCII letters in either
// case, % and _ as wildcards, no escape): for sets a report gathers itself.
bool like_match(const std::string& pattern, const std::string& text);

// The rows of `paging`'s window among `count`: [first, last).
struct Window {
  std::size_t first = 0;
  std::size_t last = 0;
};
Window page_window(const http::Paging& paging, std::size_t count);

// A text column, NULL as JSON null.
json::Value opt_text(const db::Statement& row, int col);

// Runs one statement with the request's binds, calling on_row(row) for every row.
Status each_row(db::Connection& conn, std::string_view sql, const ReportParams& params,
                const std::function<void(const db::Statement&)>& on_row);
// A statement that answers exactly one row (an aggregate); kNoRowsText when it answers none.
Status one_row(db::Connection& conn, std::string_view sql, const ReportParams& params,
               const std::function<void(const db::Statement&)>& on_row);

// A statement that works a set out once (a MATERIALIZED common table) and answers from it a
// head row, whose first column is 0 (the count and sums over the whole set), and the rows of
// one page, whose first column is 1; the later columns go to on_head or on_row as they are.
Status head_and_page(db::Connection& conn, std::string_view sql, const ReportParams& params,
                     const std::function<void(const db::Statement&)>& on_head,
                     const std::function<void(const db::Statement&)>& on_row);

// The three statements of a list report. `count` is empty where the summary itself counts the
// rows (read in the same snapshot, the two cannot differ).
struct ListSql {
  std::string_view summary;
  std::string_view count;
  std::string_view rows;
};

// The plain and the search form of a list report, picked by whether the request searches.
struct ListVariants {
  ListSql plain;
  ListSql search;
  const ListSql& pick(const ReportParams& params) const { return params.pattern ? search : plain; }
};

// Fills the summary from the summary row; answers the total when ListSql::count is empty.
using SummaryReader = std::function<std::int64_t(const db::Statement&, json::Object&)>;
using RowBuilder = std::function<json::Value(const db::Statement&)>;

// The reply frame: date_from, date_to, page, limit, total, items, summary.
json::Value reply_frame(const ReportParams& params, std::int64_t total, json::Array items,
                        json::Object summary);

// Summary, count and one page of rows, in this order, into the reply frame.
Result<json::Value> list_report(db::Connection& conn, const ReportParams& params,
                                const ListSql& sql, const SummaryReader& summary,
                                const RowBuilder& row);

// The route table: path, query record and the work of every report.
enum class QueryRecord { none, report, payment_method };
using ReportWork = Result<json::Value> (*)(db::Connection&, const ReportParams&);
struct ReportRoute {
  std::string_view path;
  QueryRecord query;
  ReportWork work;
};
std::span<const ReportRoute> report_routes();

// How many reports may run at once: two of the pool's five connections stay for the tills.
inline constexpr int kConcurrentReports = 3;

// Waits for one of the report slots (as long as the pool would wait for a connection), then
// runs the work on one pooled connection inside one read transaction.
Result<json::Value> run_report(db::Pool& pool, ReportWork work, const ReportParams& params);

}  // namespace kv::reports
