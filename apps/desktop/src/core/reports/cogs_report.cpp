// GET /reports/cogs: the first-in-first-out cost of the range's goods sales, the cost their
// returns gave back, and one page of goods sale lines with their recorded cost. The search
// narrows the lines only.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Columns: cogs, cogs_return.
constexpr std::string_view kSummary =
    "SELECT (SELECT COALESCE(SUM(sic.subtotal_cost), 0.0) FROM sales s CROSS JOIN sale_items si "
    "ON si.sale_id = s.id CROSS JOIN sale_item_costs sic ON sic.sale_item_id = si.id WHERE "
    KV_REPORT_RANGE("s.created_at") " AND si.product_type = 'barang'), (SELECT "
    "COALESCE(SUM(src.subtotal_cost), 0.0) FROM sale_returns sr CROSS JOIN sale_return_items "
    "sri ON sri.sale_return_id = sr.id CROSS JOIN sale_return_item_costs src ON "
    "src.sale_return_item_id = sri.id WHERE " KV_REPORT_RANGE("sr.created_at") ")";

// The condition is pasted straight after the product type test, so it must be empty or begin with
// " AND". The count and the row statements both build on this text, which keeps the total in step
// with the listed lines.
#define KV_GOODS_LINES(cond)                                                           \
  "FROM sales s CROSS JOIN sale_items si ON si.sale_id = s.id WHERE " KV_REPORT_RANGE( \
      "s.created_at") " AND si.product_type = 'barang'" cond

// The numbered parameter ?3 appears twice but is a single bound pattern, tested against the
// product name and the invoice number.
#define KV_LINE_MATCHES " AND (si.product_name LIKE ?3 OR s.invoice_no LIKE ?3)"

// Columns: id, sale_id, invoice_no, created_at, product_name, unit_name, qty, revenue, cogs;
// newest sale first, then product name.
#define KV_COGS_ROWS(cond)                                                                \
  "SELECT si.id, si.sale_id, s.invoice_no, s.created_at, si.product_name, si.unit_name, " \
  "si.qty, si.subtotal AS revenue, COALESCE((SELECT SUM(sic.subtotal_cost) FROM "         \
  "sale_item_costs sic WHERE sic.sale_item_id = si.id), 0.0) AS cogs " KV_GOODS_LINES(    \
      cond) " ORDER BY s.created_at DESC, si.product_name LIMIT ?4 OFFSET ?5"

// Both variants carry the same summary, which is why a search leaves the cost sums alone.
const ListVariants kSql{
    {kSummary, "SELECT COUNT(*) " KV_GOODS_LINES(""), KV_COGS_ROWS("")},
    {kSummary, "SELECT COUNT(*) " KV_GOODS_LINES(KV_LINE_MATCHES), KV_COGS_ROWS(KV_LINE_MATCHES)},
};

// unit_cogs is the cost per unit as sold: a line of 12 with a cost of 30000 gives 2500. A line
// with no recorded costs arrives with cogs 0.
json::Value cogs_row(const db::Statement& row) {
  double qty = row_get_number(row, 6);
  double cogs = row_get_number(row, 8);
  return json::Object{{"id", row.col_text(0)},
                      {"sale_id", row.col_text(1)},
                      {"invoice_no", row.col_text(2)},
                      {"created_at", row.col_text(3)},
                      {"product_name", row.col_text(4)},
                      {"unit_name", row.col_text(5)},
                      {"qty", qty},
                      {"revenue", row_get_number(row, 7)},
                      {"cogs", cogs},
                      {"unit_cogs", guarded_ratio(cogs, qty)}};
}

}  // namespace

Result<json::Value> report_cogs(db::Connection& conn, const ReportParams& params) {
  auto reply = list_report(
      conn, params, kSql.pick(params),
      [](const db::Statement& row, json::Object& sums) {
        // Returns are counted by their own date, not that of the sale. Costs of 500000 with 80000
        // given back net to 420000, but a range holding only the return of an earlier sale nets to
        // -80000.
        double cogs = row_get_number(row, 0);
        double cogs_return = row_get_number(row, 1);
        sums["cogs"] = cogs;
        sums["cogs_return"] = cogs_return;
        sums["net_cogs"] = cogs - cogs_return;
        // The summary row holds costs and no number of lines, so there is no count to hand back
        // here.
        return std::int64_t{0};
      },
      cogs_row);
  if (!reply) return reply;
  auto& object = reply->as_object();
  // The line count is copied once the list is complete. It therefore follows the search, unlike
  // the money sums beside it.
  object["summary"]["line_count"] = object["total"];
  return reply;
}

}  // namespace kv::reports
