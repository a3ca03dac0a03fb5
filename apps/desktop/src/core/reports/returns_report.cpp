// GET /reports/sale-returns and /reports/purchase-returns: the returns made in the range (by
// the return's own date), their summed totals and count, newest first, each with its line
// count; a search narrows all of it by return number, returned document's number or party.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

#define KV_SALE_RETURN_JOINS \
  " JOIN sales s ON s.id = sr.sale_id LEFT JOIN customers c ON c.id = s.customer_id"
#define KV_SALE_RETURN_MATCHES \
  " AND (sr.return_no LIKE ?3 OR s.invoice_no LIKE ?3 OR c.name LIKE ?3)"

// The cash a sale return handed back: a return of a sale not on credit refunded "tunai" gives
// its whole total; a credit sale's return what it recorded (what it took the receivable below
// what was paid). `s` is the sale.
#define KV_CASH_BACK                                                                           \
  "CASE WHEN s.payment_method = 'kredit' THEN sr.cash_refund WHEN sr.refund_method = 'tunai' " \
  "THEN sr.total ELSE 0.0 END"

// Columns: refund_total, return_count, cash_refund_total, tax_total.
#define KV_SALE_RETURN_SUMMARY(cond)                                            \
  "SELECT COALESCE(SUM(sr.total), 0.0), COUNT(*), COALESCE(SUM(" KV_CASH_BACK   \
  "), 0.0), "                                                                   \
  "COALESCE(SUM(sr.tax_amount), 0.0) FROM sale_returns sr" KV_SALE_RETURN_JOINS \
  " WHERE " KV_REPORT_RANGE("sr.created_at") cond

// Columns: id, return_no, sale_invoice_no, customer_name, total, refund_method, created_at,
// item_count, cash_refund, tax_amount.
#define KV_SALE_RETURN_ROWS(cond)                                                          \
  "SELECT sr.id, sr.return_no, s.invoice_no, c.name, sr.total, sr.refund_method, "         \
  "sr.created_at, (SELECT COUNT(*) FROM sale_return_items sri WHERE sri.sale_return_id = " \
  "sr.id), " KV_CASH_BACK ", sr.tax_amount FROM sale_returns sr" KV_SALE_RETURN_JOINS      \
  " WHERE " KV_REPORT_RANGE("sr.created_at") cond                                          \
      " ORDER BY sr.created_at DESC LIMIT ?4 OFFSET ?5"

const ListVariants kSaleReturnSql{
    {KV_SALE_RETURN_SUMMARY(""), "", KV_SALE_RETURN_ROWS("")},
    {KV_SALE_RETURN_SUMMARY(KV_SALE_RETURN_MATCHES), "",
     KV_SALE_RETURN_ROWS(KV_SALE_RETURN_MATCHES)},
};

#define KV_PURCHASE_RETURN_JOINS \
  " JOIN purchases pu ON pu.id = pret.purchase_id JOIN suppliers sup ON sup.id = pu.supplier_id"
#define KV_PURCHASE_RETURN_MATCHES \
  " AND (pret.return_no LIKE ?3 OR pu.invoice_no LIKE ?3 OR sup.name LIKE ?3)"

// Columns: return_total, return_count, cash_refund_total.
#define KV_PURCHASE_RETURN_SUMMARY(join, cond)                                             \
  "SELECT COALESCE(SUM(pret.total), 0.0), COUNT(*), COALESCE(SUM(pret.cash_refund), 0.0) " \
  "FROM purchase_returns pret" join " WHERE " KV_REPORT_RANGE("pret.created_at") cond

// Columns: id, return_no, purchase_invoice_no, supplier_name, total, created_at, item_count,
// cash_refund.
#define KV_PURCHASE_RETURN_ROWS(cond)                                                         \
  "SELECT pret.id, pret.return_no, pu.invoice_no, sup.name, pret.total, pret.created_at, "    \
  "(SELECT COUNT(*) FROM purchase_return_items pri WHERE pri.purchase_return_id = pret.id), " \
  "pret.cash_refund FROM purchase_returns pret" KV_PURCHASE_RETURN_JOINS                      \
  " WHERE " KV_REPORT_RANGE("pret.created_at") cond                                           \
      " ORDER BY pret.created_at DESC LIMIT ?4 OFFSET ?5"

const ListVariants kPurchaseReturnSql{
    {KV_PURCHASE_RETURN_SUMMARY("", ""), "", KV_PURCHASE_RETURN_ROWS("")},
    {KV_PURCHASE_RETURN_SUMMARY(KV_PURCHASE_RETURN_JOINS, KV_PURCHASE_RETURN_MATCHES), "",
     KV_PURCHASE_RETURN_ROWS(KV_PURCHASE_RETURN_MATCHES)},
};

}  // namespace

Result<json::Value> report_sale_returns(db::Connection& conn, const ReportParams& params) {
  return list_report(
      conn, params, kSaleReturnSql.pick(params),
      [](const db::Statement& row, json::Object& summary) {
        summary["refund_total"] = row_get_number(row, 0);
        summary["return_count"] = row.col_int(1);
        summary["cash_refund_total"] = row_get_number(row, 2);
        summary["tax_total"] = row_get_number(row, 3);
        return row.col_int(1);
      },
      [](const db::Statement& row) {
        return json::Value(json::Object{{"id", row.col_text(0)},
                                        {"return_no", row.col_text(1)},
                                        {"sale_invoice_no", row.col_text(2)},
                                        {"customer_name", opt_text(row, 3)},
                                        {"total", row_get_number(row, 4)},
                                        {"refund_method", row.col_text(5)},
                                        {"created_at", row.col_text(6)},
                                        {"item_count", row.col_int(7)},
                                        {"cash_refund", row_get_number(row, 8)},
                                        {"tax_amount", row_get_number(row, 9)}});
      });
}

Result<json::Value> report_purchase_returns(db::Connection& conn, const ReportParams& params) {
  return list_report(
      conn, params, kPurchaseReturnSql.pick(params),
      [](const db::Statement& row, json::Object& summary) {
        summary["return_total"] = row_get_number(row, 0);
        summary["return_count"] = row.col_int(1);
        summary["cash_refund_total"] = row_get_number(row, 2);
        return row.col_int(1);
      },
      [](const db::Statement& row) {
        return json::Value(json::Object{{"id", row.col_text(0)},
                                        {"return_no", row.col_text(1)},
                                        {"purchase_invoice_no", row.col_text(2)},
                                        {"supplier_name", row.col_text(3)},
                                        {"total", row_get_number(row, 4)},
                                        {"created_at", row.col_text(5)},
                                        {"item_count", row.col_int(6)},
                                        {"cash_refund", row_get_number(row, 7)}});
      });
}

}  // namespace kv::reports
