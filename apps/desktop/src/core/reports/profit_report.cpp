// GET /reports/profit: the profit statement of the range from line revenue, sale returns, the
// recorded first-in-first-out costs, expenses and stock corrections, and one page of rows per
// goods product and name sold in the range.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Columns: revenue_barang, revenue_jasa, cogs, return_total, cogs_return, expense_total,
// adjustment_gain, adjustment_loss. Every cost row of the range's sale lines counts (only goods
// lines have any); returns by their own date; expenses by the day of expense_date.
constexpr std::string_view kSummary =
    "SELECT sold.barang, sold.jasa, sold.cogs, back.total, back.cogs, spent.total, corr.gain, "
    "corr.loss FROM (SELECT "
    "COALESCE(SUM(CASE WHEN si.product_type = 'barang' THEN si.subtotal END), 0.0) AS barang, "
    "COALESCE(SUM(CASE WHEN si.product_type = 'jasa' THEN si.subtotal END), 0.0) AS jasa, "
    "COALESCE(SUM((SELECT SUM(sic.subtotal_cost) FROM sale_item_costs sic WHERE "
    "sic.sale_item_id = si.id)), 0.0) AS cogs FROM sales s CROSS JOIN sale_items si ON "
    "si.sale_id = s.id WHERE " KV_REPORT_RANGE("s.created_at") ") sold CROSS JOIN (SELECT "
    "COALESCE(SUM(sri.subtotal), 0.0) AS total, COALESCE(SUM((SELECT SUM(src.subtotal_cost) "
    "FROM sale_return_item_costs src WHERE src.sale_return_item_id = sri.id)), 0.0) AS cogs "
    "FROM sale_returns sr CROSS JOIN sale_return_items sri ON sri.sale_return_id = sr.id WHERE "
    KV_REPORT_RANGE("sr.created_at") ") back CROSS JOIN (SELECT COALESCE(SUM(e.amount), 0.0) AS "
    "total FROM expenses e WHERE date(e.expense_date) BETWEEN date(?1) AND date(?2)) spent "
    "CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN sa.qty_delta > 0 THEN sa.total_cost END), 0.0) AS "
    "gain, COALESCE(SUM(CASE WHEN sa.qty_delta < 0 THEN sa.total_cost END), 0.0) AS loss FROM "
    "stock_adjustments sa WHERE " KV_REPORT_RANGE("sa.created_at") ") corr";

// One row per product id and name of the range's goods lines, its cost that of its own lines;
// the head row counts them. Page columns: product_id, product_name, qty_sold, revenue, cogs;
// largest revenue first.
#define KV_PROFIT_ROWS(cond)                                                                       \
  "WITH per_product AS MATERIALIZED (SELECT si.product_id AS product_id, si.product_name AS "      \
  "product_name, SUM(si.qty_base) AS qty_sold, SUM(si.subtotal) AS revenue, "                      \
  "COALESCE(SUM((SELECT SUM(sic.subtotal_cost) FROM sale_item_costs sic WHERE "                    \
  "sic.sale_item_id = si.id)), 0.0) AS cogs FROM sales s CROSS JOIN sale_items si ON "             \
  "si.sale_id = s.id WHERE " KV_REPORT_RANGE(                                                      \
      "s.created_at") " AND si.product_type = 'barang'" cond                                       \
                      " GROUP BY si.product_id, si.product_name) SELECT 0, COUNT(*), NULL, NULL, " \
                      "NULL, NULL "                                                                \
                      "FROM per_product UNION ALL SELECT * FROM (SELECT 1, product_id, "           \
                      "product_name, qty_sold, "                                                   \
                      "revenue, cogs FROM per_product ORDER BY revenue DESC LIMIT ?4 OFFSET ?5)"

constexpr std::string_view kRows = KV_PROFIT_ROWS("");
constexpr std::string_view kSearchRows = KV_PROFIT_ROWS(" AND si.product_name LIKE ?3");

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
  json::Object summary;
  KV_TRY(one_row(conn, kSummary, params, [&](const db::Statement& row) {
    double revenue_barang = row_get_number(row, 0);
    double revenue_jasa = row_get_number(row, 1);
    double cogs = row_get_number(row, 2);
    double return_total = row_get_number(row, 3);
    double cogs_return = row_get_number(row, 4);
    double expense_total = row_get_number(row, 5);
    double gain = row_get_number(row, 6);
    double loss = row_get_number(row, 7);
    double gross_revenue = revenue_barang + revenue_jasa;
    double net_revenue = gross_revenue - return_total;
    double net_cogs = cogs - cogs_return;
    double gross_profit = net_revenue - net_cogs;
    // A minus correction's loss is already an expense of the same day: only the gain is added.
    double net_profit = (gross_profit - expense_total) + gain;
    summary = json::Object{{"revenue_barang", revenue_barang},
                           {"revenue_jasa", revenue_jasa},
                           {"gross_revenue", gross_revenue},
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
  std::int64_t total = 0;
  json::Array items;
  KV_TRY(head_and_page(
      conn, params.pattern ? kSearchRows : kRows, params,
      [&](const db::Statement& head) { total = head.col_int(1); },
      [&](const db::Statement& row) { items.push_back(profit_row(row)); }));
  return json::Value(reply_frame(params, total, std::move(items), std::move(summary)));
}

}  // namespace kv::reports
