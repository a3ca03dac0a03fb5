/*
 * Turns a report query into one set of bound values and runs report statements with it.
 * resolve_params comes first, since bind_params, the row loops and reply_frame read its result.
 * each_row prepares, binds and steps a statement, and one_row, head_and_page and list_report are
 * built on it. run_report puts a slot, a pooled connection and a read transaction around the work,
 * so the several statements of one report read the same snapshot. Errors are handed up as they
 * come, and the first one ends the report.
 */
#include "core/reports/frame.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <semaphore>
#include <utility>

#include "core/db/transaction.hpp"
#include "core/util/dates.hpp"
#include "core/util/text.hpp"

namespace kv::reports {

DateRange report_date_range(const ReportQuery& query, std::string_view today) {
  // "now" is the local today, as an absent end is.
  auto given = [&](const std::optional<std::string>& bound) -> std::optional<std::string> {
    // An empty bound counts as absent, so it takes the default below like a missing one.
    if (!bound || bound->empty()) return std::nullopt;
    if (*bound == "now") return std::string(today);
    return *bound;
  };
  DateRange range;
  // The first eight characters of a YYYY-MM-DD today are "YYYY-MM-", and "01" completes them to
  // the first of the month. A date_from of "now" does not come here: it is today itself.
  range.date_from = given(query.date_from).value_or(std::string(today.substr(0, 8)) + "01");
  range.date_to = given(query.date_to).value_or(std::string(today));
  return range;
}

http::Paging report_paging(const ReportQuery& query) {
  return http::paging(query.page, query.limit);
}

std::optional<std::string> report_search_pattern(const ReportQuery& query) {
  if (!query.search) return std::nullopt;
  std::string_view text = trim_unicode_space(*query.search);
  if (text.empty()) return std::nullopt;
  return "%" + std::string(text) + "%";
}

ReportParams resolve_params(const ReportQuery& query, std::string today) {
  ReportParams params;
  DateRange range = report_date_range(query, today);
  params.date_from = std::move(range.date_from);
  params.date_to = std::move(range.date_to);
  params.paging = report_paging(query);
  params.pattern = report_search_pattern(query);
  params.low_stock_only = query.low_stock_only.value_or(false);
  // report_date_range read today through a view, so it is moved only after that call. The days
  // below come from params because the strings of range have been moved out.
  params.today = std::move(today);
  params.first_day = bound_day(params.date_from);
  params.last_day = bound_day(params.date_to);
  // A bound that names no day leaves its moment NULL. Comparisons with NULL are not true in SQL,
  // so KV_REPORT_RANGE then matches no row instead of an open range.
  if (params.first_day) params.from_utc = local_day_start_utc(*params.first_day);
  if (params.last_day) params.until_utc = local_day_end_utc(*params.last_day);
  return params;
}

// The position is the whole contract with the SQL: a number changed here must change in the
// statements that use it.
void bind_params(db::Statement& stmt, const ReportParams& params) {
  // Numbers a statement does not use are out of its range and ignored by the engine.
  stmt.bind(1, params.date_from);
  stmt.bind(2, params.date_to);
  stmt.bind(3, params.pattern);
  stmt.bind(4, params.paging.limit);
  stmt.bind(5, params.paging.offset);
  stmt.bind(6, params.payment_method);
  stmt.bind(7, params.today);
  stmt.bind(8, params.low_stock_only);
  stmt.bind(9, params.first_day);
  stmt.bind(10, params.last_day);
  stmt.bind(11, params.from_utc);
  stmt.bind(12, params.until_utc);
}

double row_get_number(const db::Statement& row, int col) {
  return row.is_null(col) ? 0.0 : row.col_double(col);
}

// 30 over 120 gives 0.25, and -50 over -200 gives 0.25 too, since only the magnitude is tested. A
// NaN divisor fails the comparison and gives 0.
double guarded_ratio(double numerator, double divisor) {
  return 0.0001 < std::abs(divisor) ? numerator / divisor : 0.0;
}

bool like_match(const std::string& pattern, const std::string& text) {
  // sqlite3_strlike takes the pattern before the text and answers 0 on a match; the last argument
  // 0 means no escape character.
  return sqlite3_strlike(pattern.c_str(), text.c_str(), 0) == 0;
}

// With 45 rows, offset 40 and limit 20 give [40, 45), and offset 60 gives the empty [45, 45). A
// negative offset or limit counts as 0.
Window page_window(const http::Paging& paging, std::size_t count) {
  const auto offset = static_cast<std::uint64_t>(std::max<std::int64_t>(paging.offset, 0));
  const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(paging.limit, 0));
  Window window;
  window.first = offset < count ? static_cast<std::size_t>(offset) : count;
  // first is at most count, so the subtraction cannot wrap, and capping the limit by what remains
  // keeps the sum from overflowing.
  window.last =
      window.first + static_cast<std::size_t>(std::min<std::uint64_t>(limit, count - window.first));
  return window;
}

json::Value opt_text(const db::Statement& row, int col) {
  return json::Value(row.col_opt_text(col));
}

// on_row gets the live statement standing on its row, so a view into a text column must be copied
// before the next step. After an error midway, on_row has already seen the earlier rows.
Status each_row(db::Connection& conn, std::string_view sql, const ReportParams& params,
                const std::function<void(const db::Statement&)>& on_row) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  bind_params(*stmt, params);
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::move(more).error();
    if (!*more) return Ok{};
    on_row(*stmt);
  }
}

Status one_row(db::Connection& conn, std::string_view sql, const ReportParams& params,
               const std::function<void(const db::Statement&)>& on_row) {
  bool seen = false;
  KV_TRY(each_row(conn, sql, params, [&](const db::Statement& row) {
    // Later rows are stepped over without a call, so on_row runs at most once, yet an error in a
    // later step is still reported.
    if (!seen) on_row(row);
    seen = true;
  }));
  if (!seen) return Error{500, std::string(db::kNoRowsText)};
  return Ok{};
}

Status head_and_page(db::Connection& conn, std::string_view sql, const ReportParams& params,
                     const std::function<void(const db::Statement&)>& on_head,
                     const std::function<void(const db::Statement&)>& on_row) {
  bool head = false;
  KV_TRY(each_row(conn, sql, params, [&](const db::Statement& row) {
    // The first column alone decides, so the head row may stand anywhere among the rows. A set
    // without rows still needs its head, or the answer is an error.
    if (row.col_int(0) == 0) {
      head = true;
      on_head(row);
    } else {
      on_row(row);
    }
  }));
  if (!head) return Error{500, std::string(db::kNoRowsText)};
  return Ok{};
}

json::Value reply_frame(const ReportParams& params, std::int64_t total, json::Array items,
                        json::Object summary) {
  json::Value reply = json::Value::object();
  reply["date_from"] = params.date_from;
  reply["date_to"] = params.date_to;
  reply["page"] = params.paging.page;
  reply["limit"] = params.paging.limit;
  reply["total"] = total;
  reply["items"] = std::move(items);
  reply["summary"] = std::move(summary);
  return reply;
}

Result<json::Value> list_report(db::Connection& conn, const ReportParams& params,
                                const ListSql& sql, const SummaryReader& summary,
                                const RowBuilder& row) {
  json::Object sums;
  std::int64_t total = 0;
  KV_TRY(one_row(conn, sql.summary, params,
                 [&](const db::Statement& r) { total = summary(r, sums); }));
  // A count statement replaces the total that the summary reader answered.
  if (!sql.count.empty()) {
    KV_TRY(one_row(conn, sql.count, params, [&](const db::Statement& r) { total = r.col_int(0); }));
  }
  json::Array items;
  KV_TRY(
      each_row(conn, sql.rows, params, [&](const db::Statement& r) { items.push_back(row(r)); }));
  return reply_frame(params, total, std::move(items), std::move(sums));
}

Result<json::Value> run_report(db::Pool& pool, ReportWork work, const ReportParams& params) {
  // Being static, the semaphore is shared by all calls in the process, whichever pool they pass.
  static std::counting_semaphore<kConcurrentReports> slots(kConcurrentReports);
  if (!slots.try_acquire_for(std::chrono::seconds(30))) {
    return Error{500, std::string(db::kPoolTimeoutText)};
  }
  // Built only after a slot was taken, so a timeout gives none back. It is declared before conn
  // and tx and therefore destroyed after them: on every return below, the slot opens only once
  // both are gone.
  struct Release {
    ~Release() { slots.release(); }
  } release;
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto tx = db::ReadTransaction::begin(conn->get());
  if (!tx) return std::move(tx).error();
  return work(tx->conn(), params);
}

}  // namespace kv::reports
