// GET /reports/tax: the range's taxed sales (tax_amount above 0) with their taxable base, the
// sums over them less the tax the range's sale returns gave back, and the shop's tax settings
// now.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// tax_enabled counts only as the integer 1.
constexpr std::string_view kSettings =
    "SELECT st.tax_rate, CASE WHEN typeof(st.tax_enabled) = 'integer' AND st.tax_enabled = 1 "
    "THEN 1 ELSE 0 END FROM app_settings st WHERE st.id = 1";

#define KV_TAXABLE_BASE \
  "CASE WHEN s.subtotal - s.discount > 0 THEN s.subtotal - s.discount ELSE 0 END"

// Columns: tax of the sales, their taxable base, transaction_count, then the tax given back by
// the range's returns of taxed sales (by the return's date) and its base (what they gave back
// net of it; a return whose tax part rounds to 0 still takes back taxed goods).
#define KV_TAX_SUMMARY(cond)                                                                       \
  "SELECT sold.tax, sold.base, sold.n, back.tax, back.base FROM (SELECT "                          \
  "COALESCE(SUM(s.tax_amount), 0.0) AS tax, COALESCE(SUM(" KV_TAXABLE_BASE                         \
  "), 0.0) AS base, "                                                                              \
  "COUNT(*) AS n FROM sales s WHERE " KV_REPORT_RANGE(                                             \
      "s.created_at") " AND s.tax_amount > 0" cond                                                 \
                      ") sold CROSS JOIN (SELECT COALESCE(SUM(sr.tax_amount), 0.0) AS tax, "       \
                      "COALESCE(SUM(sr.total - sr.tax_amount), 0.0) AS base FROM sale_returns sr " \
                      "JOIN sales s ON "                                                           \
                      "s.id = sr.sale_id WHERE " KV_REPORT_RANGE(                                  \
                          "sr.created_at") " AND s.tax_amount > 0" cond ") back"

// Columns: id, invoice_no, subtotal, discount, tax_amount, total, created_at, customer_name.
#define KV_TAX_ROWS(cond)                                                                    \
  "SELECT s.id, s.invoice_no, s.subtotal, s.discount, s.tax_amount, s.total, s.created_at, " \
  "c.name AS customer_name FROM sales s LEFT JOIN customers c ON c.id = s.customer_id "      \
  "WHERE " KV_REPORT_RANGE("s.created_at") " AND s.tax_amount > 0" cond                      \
                                           " ORDER BY s.created_at DESC LIMIT ?4 OFFSET ?5"

const ListVariants kSql{
    {KV_TAX_SUMMARY(""), "", KV_TAX_ROWS("")},
    {KV_TAX_SUMMARY(" AND " KV_SALE_MATCHES("s")), "", KV_TAX_ROWS(" AND " KV_SALE_MATCHES("s"))},
};

// The excess of the subtotal over the receipt discount, never below 0 (nor NaN).
double taxable_base(double subtotal, double discount) {
  double base = subtotal - discount;
  return base > 0 ? base : 0.0;
}

json::Value tax_row(const db::Statement& row) {
  double subtotal = row_get_number(row, 2);
  double discount = row_get_number(row, 3);
  return json::Object{{"id", row.col_text(0)},
                      {"invoice_no", row.col_text(1)},
                      {"subtotal", subtotal},
                      {"discount", discount},
                      {"taxable_base", taxable_base(subtotal, discount)},
                      {"tax_amount", row_get_number(row, 4)},
                      {"total", row_get_number(row, 5)},
                      {"created_at", row.col_text(6)},
                      {"customer_name", opt_text(row, 7)}};
}

}  // namespace

Result<json::Value> report_tax(db::Connection& conn, const ReportParams& params) {
  double rate = 0;
  bool enabled = false;
  KV_TRY(one_row(conn, kSettings, params, [&](const db::Statement& row) {
    rate = row_get_number(row, 0);
    enabled = row.col_int(1) == 1;
  }));
  return list_report(
      conn, params, kSql.pick(params),
      [&](const db::Statement& row, json::Object& summary) {
        // What the returns gave back is tax no longer owed.
        const double tax_returned = row_get_number(row, 3);
        const double taxable_returned = row_get_number(row, 4);
        summary["tax_total"] = row_get_number(row, 0) - tax_returned;
        summary["taxable_total"] = row_get_number(row, 1) - taxable_returned;
        summary["tax_returned"] = tax_returned;
        summary["taxable_returned"] = taxable_returned;
        summary["transaction_count"] = row.col_int(2);
        summary["tax_rate"] = rate;
        summary["tax_enabled"] = enabled;
        return row.col_int(2);
      },
      tax_row);
}

}  // namespace kv::reports
