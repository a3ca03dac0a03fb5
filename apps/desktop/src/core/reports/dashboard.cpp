// GET /reports/dashboard: today's figures (the UTC day) for the home screen, in one statement.
#include "core/reports/reports.hpp"
#include "core/reports/stock_query.hpp"

namespace kv::reports {

namespace {

#define KV_TODAY(col) \
  col " >= date(?7) AND " col " < date(?7, '+1 day') AND date(" col ") = date(?7)"

// Columns: sales_today, transactions_today, sales_barang_today, sales_jasa_today,
// receivables_due, payables_due, low_stock_count. Goods and services are each line's share of
// its sale's total (subtotal / the sale's subtotal), so the receipt discount and the tax fall
// on them as on the sale and the two add up to the day's sales.
constexpr std::string_view kDashboard =
    "SELECT t.revenue, t.transactions, l.barang, l.jasa, (SELECT COUNT(*) FROM receivables r "
    "WHERE r.status != 'paid' AND r.due_date <= date(?7)), (SELECT COUNT(*) FROM payables py "
    "WHERE py.status != 'paid' AND py.due_date <= date(?7)), (SELECT COUNT(*) FROM products "
    "prod WHERE " KV_ACTIVE_GOODS("prod") " AND " KV_LOW_STOCK("prod") ") FROM (SELECT "
    "COALESCE(SUM(s.total), 0.0) AS revenue, COUNT(*) AS transactions FROM sales s WHERE "
    KV_TODAY("s.created_at") ") t CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN si.product_type = "
    "'barang' THEN si.subtotal * s.total / s.subtotal END), 0.0) AS barang, COALESCE(SUM(CASE "
    "WHEN si.product_type = 'jasa' THEN si.subtotal * s.total / s.subtotal END), 0.0) AS jasa "
    "FROM sales s CROSS JOIN sale_items si ON "
    "si.sale_id = s.id WHERE " KV_TODAY("s.created_at") ") l";

}  // namespace

Result<json::Value> report_dashboard(db::Connection& conn, const ReportParams& params) {
  Result<json::Value> out = json::Value::object();
  KV_TRY(one_row(conn, kDashboard, params, [&](const db::Statement& row) {
    (*out)["sales_today"] = row_get_number(row, 0);
    (*out)["transactions_today"] = row.col_int(1);
    (*out)["sales_barang_today"] = row_get_number(row, 2);
    (*out)["sales_jasa_today"] = row_get_number(row, 3);
    (*out)["receivables_due"] = row.col_int(4);
    (*out)["payables_due"] = row.col_int(5);
    (*out)["low_stock_count"] = row.col_int(6);
  }));
  return out;
}

}  // namespace kv::reports
