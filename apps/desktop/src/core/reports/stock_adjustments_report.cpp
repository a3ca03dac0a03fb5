// GET /reports/stock-adjustments: the range's stock corrections with their reason in words and
// their effect, and the value lost, gained and the net of the two.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Two SQL variants, one plain and one with a search on product name or SKU, each pair a summary
// statement with a page statement. The report function passes the picked variant to list_report
// with two callbacks: one turns the summary row into totals, the other turns each adjustment into
// a JSON object. The callbacks read columns by position, so a changed SELECT list needs the
// matching indices changed too. The summary has no LIMIT, so its totals cover the whole range and
// not just the page.
#define KV_ADJUSTMENT_MATCHES " AND (prod.name LIKE ?3 OR COALESCE(prod.sku, '') LIKE ?3)"

// Columns: total_loss, total_gain, adjustment_count.
#define KV_ADJUSTMENT_SUMMARY(join, cond)                                                     \
  "SELECT COALESCE(SUM(CASE WHEN sa.qty_delta < 0 THEN sa.total_cost ELSE 0.0 END), 0.0), "   \
  "COALESCE(SUM(CASE WHEN sa.qty_delta > 0 THEN sa.total_cost ELSE 0.0 END), 0.0), COUNT(*) " \
  "FROM stock_adjustments sa" join " WHERE " KV_REPORT_RANGE("sa.created_at") cond

// Columns: id, product_id, product_name, sku, qty_before, qty_after, qty_delta, reason, note,
// total_cost, expense_id, created_at, created_by_name, base_unit_name; newest first.
#define KV_ADJUSTMENT_ROWS(cond)                                                            \
  "SELECT sa.id, sa.product_id, prod.name, prod.sku, sa.qty_before, sa.qty_after, "         \
  "sa.qty_delta, sa.reason, sa.note, sa.total_cost, sa.expense_id, sa.created_at, u.name, " \
  "(SELECT unit.unit_name FROM product_units unit WHERE unit.product_id = prod.id AND "     \
  "unit.is_base = 1 LIMIT 1) FROM stock_adjustments sa JOIN products prod ON prod.id = "    \
  "sa.product_id LEFT JOIN users u ON u.id = sa.created_by WHERE " KV_REPORT_RANGE(         \
      "sa.created_at") cond                                                                 \
      " ORDER BY sa.created_at DESC, sa.id DESC LIMIT ?4 "                                  \
      "OFFSET ?5"

// The plain summary needs no product columns and skips the join; the search summary must add it,
// because its condition names prod. The page statement joins products in both variants to show the
// name.
const ListVariants kSql{
    {KV_ADJUSTMENT_SUMMARY("", ""), "", KV_ADJUSTMENT_ROWS("")},
    {KV_ADJUSTMENT_SUMMARY(" JOIN products prod ON prod.id = sa.product_id", KV_ADJUSTMENT_MATCHES),
     "", KV_ADJUSTMENT_ROWS(KV_ADJUSTMENT_MATCHES)},
};

// The reason code in words, compared byte for byte; any other code reads "Lainnya".
std::string_view adjustment_reason_label(std::string_view reason) {
  // Case counts: "rusak" gives "Rusak", but "RUSAK" falls through to "Lainnya".
  if (reason == "rusak") return "Rusak";
  if (reason == "kadaluarsa") return "Kadaluarsa";
  if (reason == "hilang") return "Hilang";
  if (reason == "opname") return "Opname";
  if (reason == "salah_input") return "Salah input";
  return "Lainnya";
}

// Cost is tested before direction: cost 0 gives a dash whatever the quantity, cost 5000 with delta
// 3 gives "Pendapatan", and cost 5000 with delta -2 gives "Kerugian".
std::string_view impact(double total_cost, double qty_delta) {
  if (total_cost <= 0) return "\u2014";
  return qty_delta > 0 ? "Pendapatan" : "Kerugian";
}

// The raw reason code goes out beside its label, so codes that share "Lainnya" can still be told
// apart. The creator's name comes from a LEFT JOIN and the unit name from a subquery, so both can
// be null and are read as optional.
json::Value adjustment_row(const db::Statement& row) {
  double qty_delta = row_get_number(row, 6);
  double total_cost = row_get_number(row, 9);
  std::string reason = row.col_text(7);
  return json::Object{{"id", row.col_text(0)},
                      {"product_id", row.col_text(1)},
                      {"product_name", row.col_text(2)},
                      {"sku", opt_text(row, 3)},
                      {"qty_before", row_get_number(row, 4)},
                      {"qty_after", row_get_number(row, 5)},
                      {"qty_delta", qty_delta},
                      {"reason_label", adjustment_reason_label(reason)},
                      {"reason", reason},
                      {"note", opt_text(row, 8)},
                      {"total_cost", total_cost},
                      {"impact", impact(total_cost, qty_delta)},
                      {"expense_id", opt_text(row, 10)},
                      {"created_at", row.col_text(11)},
                      {"created_by_name", opt_text(row, 12)},
                      {"base_unit_name", opt_text(row, 13)}};
}

}  // namespace

Result<json::Value> report_stock_adjustments(db::Connection& conn, const ReportParams& params) {
  return list_report(
      conn, params, kSql.pick(params),
      [](const db::Statement& row, json::Object& summary) {
        // The sign of qty_delta decides which sum a cost joins, so a loss is subtracted here: loss
        // 12000 and gain 5000 give a net of -7000.
        double loss = row_get_number(row, 0);
        double gain = row_get_number(row, 1);
        summary["total_loss"] = loss;
        summary["total_gain"] = gain;
        summary["net_impact"] = gain - loss;
        summary["adjustment_count"] = row.col_int(2);
        return row.col_int(2);
      },
      adjustment_row);
}

}  // namespace kv::reports
