// GET /reports/dashboard: today's figures (the local day) for the home screen, in one statement.
#include "core/reports/reports.hpp"
#include "core/reports/stock_query.hpp"

namespace kv::reports {

namespace {

// Columns: sales_today, transactions_today, sales_barang_today, sales_jasa_today,
// receivables_due, payables_due, low_stock_count. The range is today; goods and services are
// line subtotals as in the sales report, before the receipt discount and the tax, so they need
// not add up to the day's sales.
constexpr std::string_view kDashboard =
    "SELECT t.revenue, t.transactions, l.barang, l.jasa, (SELECT COUNT(*) FROM receivables r "
    "WHERE r.status != 'paid' AND r.due_date <= date(?7)), (SELECT COUNT(*) FROM payables py "
    "WHERE py.status != 'paid' AND py.due_date <= date(?7)), (SELECT COUNT(*) FROM products "
    "prod WHERE " KV_ACTIVE_GOODS("prod") " AND " KV_LOW_STOCK("prod") ") FROM (SELECT "
    "COALESCE(SUM(s.total), 0.0) AS revenue, COUNT(*) AS transactions FROM sales s WHERE "
    KV_REPORT_RANGE("s.created_at") ") t CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN "
    "si.product_type = 'barang' THEN si.subtotal END), 0.0) AS barang, COALESCE(SUM(CASE WHEN "
    "si.product_type = 'jasa' THEN si.subtotal END), 0.0) AS jasa FROM sales s CROSS JOIN "
    "sale_items si ON si.sale_id = s.id WHERE " KV_REPORT_RANGE("s.created_at") ") l";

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
