// GET /reports/profit: the profit statement of the range from line revenue less the receipts'
// discounts, sale returns, the
// recorded first-in-first-out costs, expenses and stock corrections, and one page of rows per
// goods product and name sold in the range.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Columns: return_total, cogs_return, expense_total, adjustment_gain, adjustment_loss,
// sale_discount. Returns by their own date, at what they gave back net of its tax (their share
// of the sales' revenue after the receipt discount); expenses by the day of expense_date. A
// sale's discount is what its receipt took off its lines (the subtotal less the taxable amount,
// so a discount past the subtotal counts only up to it).
constexpr std::string_view kOthers =
    "SELECT back.total, back.cogs, spent.total, corr.gain, corr.loss, off.total FROM (SELECT "
    "COALESCE(SUM(sr.total - sr.tax_amount), 0.0) AS total, COALESCE(SUM((SELECT "
    "SUM(src.subtotal_cost) FROM sale_return_items sri CROSS JOIN sale_return_item_costs src ON "
    "src.sale_return_item_id = sri.id WHERE sri.sale_return_id = sr.id)), 0.0) AS cogs FROM "
    "sale_returns sr WHERE " KV_REPORT_RANGE("sr.created_at") ") back CROSS JOIN (SELECT COALESCE(SUM(e.amount), 0.0) AS "
    "total FROM expenses e WHERE date(e.expense_date) BETWEEN ?9 AND ?10) spent "
    "CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN sa.qty_delta > 0 THEN sa.total_cost END), 0.0) AS "
    "gain, COALESCE(SUM(CASE WHEN sa.qty_delta < 0 THEN sa.total_cost END), 0.0) AS loss FROM "
    "stock_adjustments sa WHERE " KV_REPORT_RANGE("sa.created_at") ") corr CROSS JOIN (SELECT "
    "COALESCE(SUM(s.subtotal - (s.total - s.tax_amount)), 0.0) AS total FROM sales s WHERE "
    KV_REPORT_RANGE("s.created_at") ") off";

// The range's sale lines grouped by product id, name and type, and their cost rows grouped the
// same way, so that each group's cost is that of its own lines (two plain passes: a cost
// lookup per line inside the grouping is far slower). The head row sums the groups (every cost
// row of the range counts; only goods lines have any) and counts the goods groups that the
// search lets through; the page lists them. Head columns: total, revenue_barang, revenue_jasa,
// cogs. Page columns: product_id, product_name, qty_sold, revenue, cogs; largest revenue first.
#define KV_SOLD_LINES(cost_join, sums)                                                             \
  "SELECT si.product_id AS product_id, si.product_name AS product_name, si.product_type "          \
  "AS product_type, " sums " FROM sales s CROSS JOIN sale_items si ON si.sale_id = s.id" cost_join \
  " WHERE " KV_REPORT_RANGE(                                                                       \
      "s.created_at") " GROUP BY si.product_id, si.product_name, si.product_type"
#define KV_PROFIT(cond) \
  "WITH lines AS MATERIALIZED (" KV_SOLD_LINES(                                                \
      "", "SUM(si.qty_base) AS qty_sold, SUM(si.subtotal) AS revenue") "), costs AS "          \
  "MATERIALIZED (" KV_SOLD_LINES(" CROSS JOIN sale_item_costs sic ON sic.sale_item_id = si.id", \
                                 "SUM(sic.subtotal_cost) AS cogs") "), sold AS MATERIALIZED "  \
  "(SELECT l.product_id, l.product_name, l.product_type, l.qty_sold, l.revenue, "               \
  "COALESCE(c.cogs, 0.0) AS cogs FROM lines l LEFT JOIN costs c ON c.product_id = "             \
  "l.product_id AND c.product_name = l.product_name AND c.product_type = l.product_type) "      \
  "SELECT 0, COUNT(CASE WHEN product_type = 'barang'" cond " THEN 1 END), COALESCE(SUM(CASE "    \
  "WHEN product_type = 'barang' THEN revenue END), 0.0), COALESCE(SUM(CASE WHEN product_type "  \
  "= 'jasa' THEN revenue END), 0.0), COALESCE(SUM(cogs), 0.0), NULL FROM sold UNION ALL "       \
  "SELECT * FROM (SELECT 1, product_id, product_name, qty_sold, revenue, cogs FROM sold WHERE " \
  "product_type = 'barang'" cond " ORDER BY revenue DESC LIMIT ?4 OFFSET ?5)"

constexpr std::string_view kProfit = KV_PROFIT("");
constexpr std::string_view kSearchProfit = KV_PROFIT(" AND product_name LIKE ?3");

double percent_of(double part, double whole) {
  return guarded_ratio(part, whole) * 100;
}

json::Value profit_row(const db::Statement& row) {
  double revenue = row_get_number(row, 4);
  double cogs = row_get_number(row, 5);
  return json::Object{{"product_id", row.col_text(1)},
                      {"product_name", row.col_text(2)},
                      {"qty_sold", row_get_number(row, 3)},
                      {"revenue", revenue},
                      {"cogs", cogs},
                      {"profit", revenue - cogs},
                      {"margin_pct", percent_of(revenue - cogs, revenue)}};
}

}  // namespace

Result<json::Value> report_profit(db::Connection& conn, const ReportParams& params) {
  std::int64_t total = 0;
  double revenue_barang = 0, revenue_jasa = 0, cogs = 0;
  json::Array items;
  KV_TRY(head_and_page(
      conn, params.pattern ? kSearchProfit : kProfit, params,
      [&](const db::Statement& head) {
        total = head.col_int(1);
        revenue_barang = row_get_number(head, 2);
        revenue_jasa = row_get_number(head, 3);
        cogs = row_get_number(head, 4);
      },
      [&](const db::Statement& row) { items.push_back(profit_row(row)); }));
  json::Object summary;
  KV_TRY(one_row(conn, kOthers, params, [&](const db::Statement& row) {
    double return_total = row_get_number(row, 0);
    double cogs_return = row_get_number(row, 1);
    double expense_total = row_get_number(row, 2);
    double gain = row_get_number(row, 3);
    double loss = row_get_number(row, 4);
    double sale_discount = row_get_number(row, 5);
    double gross_revenue = revenue_barang + revenue_jasa;
    // The receipts' discounts were never received: revenue is net of them as of the returns.
    double net_revenue = gross_revenue - sale_discount - return_total;
    double net_cogs = cogs - cogs_return;
    double gross_profit = net_revenue - net_cogs;
    // A minus correction's loss is already an expense of the same day: only the gain is added.
    double net_profit = (gross_profit - expense_total) + gain;
    summary = json::Object{{"revenue_barang", revenue_barang},
                           {"revenue_jasa", revenue_jasa},
                           {"gross_revenue", gross_revenue},
                           {"sale_discount", sale_discount},
                           {"return_total", return_total},
                           {"net_revenue", net_revenue},
                           {"cogs", cogs},
                           {"cogs_return", cogs_return},
                           {"net_cogs", net_cogs},
                           {"gross_profit", gross_profit},
                           {"margin_pct", percent_of(gross_profit, net_revenue)},
                           {"expense_total", expense_total},
                           {"adjustment_loss", loss},
                           {"adjustment_gain", gain},
                           {"net_profit", net_profit},
                           {"net_margin_pct", percent_of(net_profit, net_revenue)}};
  }));
  return reply_frame(params, total, std::move(items), std::move(summary));
}

}  // namespace kv::reports
