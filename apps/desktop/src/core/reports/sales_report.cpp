// GET /reports/sales: the range's sales with their revenue, count and line revenue of goods and
// services; a search narrows all of it to sales whose invoice number or customer matches.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Columns: revenue, transactions, revenue_barang, revenue_jasa. The range's sales drive the
// line join.
#define KV_SALES_SUMMARY(cond)                                                                     \
  "SELECT h.revenue, h.transactions, l.barang, l.jasa FROM (SELECT COALESCE(SUM(s.total), 0.0) "   \
  "AS revenue, COUNT(*) AS transactions FROM sales s WHERE " KV_REPORT_RANGE("s.created_at") cond  \
      ") h CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN si.product_type = 'barang' THEN si.subtotal " \
      "END), 0.0) AS barang, COALESCE(SUM(CASE WHEN si.product_type = 'jasa' THEN si.subtotal "    \
      "END), 0.0) AS jasa FROM sales s CROSS JOIN sale_items si ON si.sale_id = s.id "             \
      "WHERE " KV_REPORT_RANGE("s.created_at") cond ") l"

// Columns: id, invoice_no, payment_method, payment_status, created_at, total, customer_name,
// item_count; newest first.
#define KV_SALES_ROWS(cond)                                                                       \
  "SELECT s.id, s.invoice_no, s.payment_method, s.payment_status, s.created_at, s.total, "        \
  "c.name AS customer_name, (SELECT COUNT(*) FROM sale_items si WHERE si.sale_id = s.id) AS "     \
  "item_count FROM sales s LEFT JOIN customers c ON c.id = s.customer_id WHERE " KV_REPORT_RANGE( \
      "s.created_at") cond " ORDER BY s.created_at DESC LIMIT ?4 OFFSET ?5"

const ListVariants kSql{
    {KV_SALES_SUMMARY(""), "", KV_SALES_ROWS("")},
    {KV_SALES_SUMMARY(" AND " KV_SALE_MATCHES("s")), "",
     KV_SALES_ROWS(" AND " KV_SALE_MATCHES("s"))},
};

std::int64_t read_summary(const db::Statement& row, json::Object& summary) {
  summary["revenue"] = row_get_number(row, 0);
  summary["transactions"] = row.col_int(1);
  summary["revenue_barang"] = row_get_number(row, 2);
  summary["revenue_jasa"] = row_get_number(row, 3);
  return row.col_int(1);
}

json::Value sale_row(const db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},
                      {"invoice_no", row.col_text(1)},
                      {"payment_method", row.col_text(2)},
                      {"payment_status", row.col_text(3)},
                      {"created_at", row.col_text(4)},
                      {"total", row_get_number(row, 5)},
                      {"customer_name", opt_text(row, 6)},
                      {"item_count", row.col_int(7)}};
}

}  // namespace

Result<json::Value> report_sales(db::Connection& conn, const ReportParams& params) {
  return list_report(conn, params, kSql.pick(params), read_summary, sale_row);
}

}  // namespace kv::reports
