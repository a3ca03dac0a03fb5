// GET /reports/purchases: the range's purchases, their summed totals and count, newest first;
// a search narrows all of it to purchases whose invoice number or supplier name matches.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

#define KV_PURCHASE_MATCHES " AND (pu.invoice_no LIKE ?3 OR sup.name LIKE ?3)"
#define KV_SUPPLIER " JOIN suppliers sup ON sup.id = pu.supplier_id"

// Columns: purchase_total, purchase_count.
#define KV_PURCHASE_SUMMARY(join, cond)                                  \
  "SELECT COALESCE(SUM(pu.total), 0.0), COUNT(*) FROM purchases pu" join \
  " WHERE " KV_REPORT_RANGE("pu.created_at") cond

// Columns: id, invoice_no, supplier_name, total, payment_method, payment_status, created_at.
#define KV_PURCHASE_ROWS(cond)                                                                  \
  "SELECT pu.id, pu.invoice_no, sup.name, pu.total, pu.payment_method, pu.payment_status, "     \
  "pu.created_at FROM purchases pu" KV_SUPPLIER " WHERE " KV_REPORT_RANGE("pu.created_at") cond \
      " ORDER BY pu.created_at DESC LIMIT ?4 OFFSET ?5"

const ListVariants kSql{
    {KV_PURCHASE_SUMMARY("", ""), "", KV_PURCHASE_ROWS("")},
    {KV_PURCHASE_SUMMARY(KV_SUPPLIER, KV_PURCHASE_MATCHES), "",
     KV_PURCHASE_ROWS(KV_PURCHASE_MATCHES)},
};

json::Value purchase_row(const db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},
                      {"invoice_no", row.col_text(1)},
                      {"supplier_name", row.col_text(2)},
                      {"total", row_get_number(row, 3)},
                      {"payment_method", row.col_text(4)},
                      {"payment_status", row.col_text(5)},
                      {"created_at", row.col_text(6)}};
}

}  // namespace

Result<json::Value> report_purchases(db::Connection& conn, const ReportParams& params) {
  return list_report(
      conn, params, kSql.pick(params),
      [](const db::Statement& row, json::Object& summary) {
        summary["purchase_total"] = row_get_number(row, 0);
        summary["purchase_count"] = row.col_int(1);
        return row.col_int(1);
      },
      purchase_row);
}

}  // namespace kv::reports
