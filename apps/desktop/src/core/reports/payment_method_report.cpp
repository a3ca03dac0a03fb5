// GET /reports/sales-by-payment-method: the range's sales split by payment method, with one
// page of the sales; an optional filter (one method's id, exactly as sent) and the search
// narrow every part alike.
#include "core/reports/payment_methods.hpp"
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// With ?6 NULL the first test holds and every sale passes. Both statements below carry this filter
// after the same range test, which keeps the per-method figures and the listed sales on one set.
#define KV_METHOD_FILTER " AND (?6 IS NULL OR s.payment_method = ?6)"

// Columns: payment_method, transaction_count, revenue; largest revenue first.
#define KV_BY_METHOD(cond)                                                                  \
  "SELECT s.payment_method, COUNT(*) AS transaction_count, COALESCE(SUM(s.total), 0.0) AS " \
  "revenue FROM sales s WHERE " KV_REPORT_RANGE("s.created_at") KV_METHOD_FILTER cond       \
      " GROUP BY s.payment_method ORDER BY revenue DESC"

// Columns: id, invoice_no, payment_method, total, payment_status, created_at, customer_name.
#define KV_METHOD_ROWS(cond)                                                               \
  "SELECT s.id, s.invoice_no, s.payment_method, s.total, s.payment_status, s.created_at, " \
  "c.name AS customer_name FROM sales s LEFT JOIN customers c ON c.id = s.customer_id "    \
  "WHERE " KV_REPORT_RANGE("s.created_at") KV_METHOD_FILTER cond                           \
      " ORDER BY s.created_at DESC LIMIT ?4 OFFSET ?5"

// The summary is the by-method list summed, so it needs no statement of its own.
const ListVariants kSql{
    {KV_BY_METHOD(""), "", KV_METHOD_ROWS("")},
    {KV_BY_METHOD(" AND " KV_SALE_MATCHES("s")), "", KV_METHOD_ROWS(" AND " KV_SALE_MATCHES("s"))},
};

json::Value method_entry(const std::string& name, const std::string& method, std::int64_t count,
                         double revenue) {
  return json::Object{{"payment_method_name", name},
                      {"payment_method", method},
                      {"transaction_count", count},
                      {"revenue", revenue}};
}

// The column numbers follow the SELECT list of KV_METHOD_ROWS, so the two change together.
// customer_name is NULL for a sale without a customer, because of the LEFT JOIN, and becomes JSON
// null.
json::Value method_sale_row(const db::Statement& row, const PaymentMethodNames& names) {
  std::string method = row.col_text(2);
  return json::Object{{"id", row.col_text(0)},
                      {"invoice_no", row.col_text(1)},
                      {"payment_method_name", payment_method_name(names, method)},
                      {"payment_method", method},
                      {"total", row_get_number(row, 3)},
                      {"payment_status", row.col_text(4)},
                      {"created_at", row.col_text(5)},
                      {"customer_name", opt_text(row, 6)}};
}

}  // namespace

// The summary statement answers one row per method, not exactly one, so this report runs its own
// loops instead of list_report. A range without sales gives no groups, which is no error: the list
// stays empty and the sums stay 0.
Result<json::Value> report_sales_by_payment_method(db::Connection& conn,
                                                   const ReportParams& params) {
  // Names are read first because both loops below look them up; a method without a row is shown by
  // its id.
  auto names = payment_method_names(conn);
  if (!names) return std::move(names).error();
  const ListSql& sql = kSql.pick(params);

  json::Array by_method;
  double revenue = 0;
  std::int64_t transactions = 0;
  // The groups have no LIMIT, so these sums cover the whole range and not the page. Two groups of
  // 3 sales for 150 and 2 sales for 80 give 5 transactions and a revenue of 230.
  KV_TRY(each_row(conn, sql.summary, params, [&](const db::Statement& row) {
    std::string method = row.col_text(0);
    std::int64_t count = row.col_int(1);
    double sum = row_get_number(row, 2);
    revenue += sum;
    transactions += count;
    by_method.push_back(method_entry(payment_method_name(*names, method), method, count, sum));
  }));

  json::Array items;
  KV_TRY(each_row(conn, sql.rows, params, [&](const db::Statement& row) {
    items.push_back(method_sale_row(row, *names));
  }));

  // The transaction count doubles as the paging total, since the groups and the rows are chosen by
  // the same conditions. The two keys that only this report has are added after the common frame
  // is built.
  Result<json::Value> reply =
      reply_frame(params, transactions, std::move(items),
                  json::Object{{"revenue", revenue}, {"transactions", transactions}});
  (*reply)["by_method"] = std::move(by_method);
  (*reply)["payment_method_filter"] = json::Value(params.payment_method);
  return reply;
}

}  // namespace kv::reports
