// GET /reports/receivable-payments and /reports/payable-payments: the payments made in the
// range (by the day of paid_at), their sum and count, newest first, each with the number of
// the document behind its debt and the party's name.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Without a search the sums and counts read the payments alone: a payment whose debt is gone
// still counts, though no page lists it.
#define KV_RECEIVABLE_PAYMENT_JOINS                                                  \
  " JOIN receivables r ON r.id = rp.receivable_id JOIN sales s ON s.id = r.sale_id " \
  "LEFT JOIN customers c ON c.id = r.customer_id"
// These aliases exist only where the joins above are present. For a receivable without a customer
// c.name is NULL, and the other two tests decide.
#define KV_RECEIVABLE_PAYMENT_MATCHES \
  " AND (s.invoice_no LIKE ?3 OR c.name LIKE ?3 OR rp.note LIKE ?3)"

// Summary columns: payment_total, payment_count. Row columns: id, amount, payment_method,
// paid_at, note, document number, party name; newest first.
#define KV_RECEIVABLE_PAYMENT_SUMMARY(join, cond)                                   \
  "SELECT COALESCE(SUM(rp.amount), 0.0), COUNT(*) FROM receivable_payments rp" join \
  " WHERE " KV_REPORT_RANGE("rp.paid_at") cond
// The joins are fixed here, unlike in the summary, because the document number and the party's
// name are read from them even without a search.
#define KV_RECEIVABLE_PAYMENT_ROWS(cond)                                                   \
  "SELECT rp.id, rp.amount, rp.payment_method, rp.paid_at, rp.note, s.invoice_no, c.name " \
  "FROM receivable_payments rp" KV_RECEIVABLE_PAYMENT_JOINS                                \
  " WHERE " KV_REPORT_RANGE("rp.paid_at") cond " ORDER BY rp.paid_at DESC LIMIT ?4 OFFSET ?5"

// The supplier is joined plainly, so a payable whose supplier has no row drops out, while a
// receivable without a customer stays.
#define KV_PAYABLE_PAYMENT_JOINS                                                            \
  " JOIN payables py ON py.id = pp.payable_id JOIN purchases pu ON pu.id = py.purchase_id " \
  "JOIN suppliers sup ON sup.id = py.supplier_id"
#define KV_PAYABLE_PAYMENT_MATCHES \
  " AND (pu.invoice_no LIKE ?3 OR sup.name LIKE ?3 OR pp.note LIKE ?3)"
// cond may name pu and sup only when join brings them in.
#define KV_PAYABLE_PAYMENT_SUMMARY(join, cond)                                   \
  "SELECT COALESCE(SUM(pp.amount), 0.0), COUNT(*) FROM payable_payments pp" join \
  " WHERE " KV_REPORT_RANGE("pp.paid_at") cond
// The columns stand in the same order as in the receivable rows, which lets one row builder read
// both.
#define KV_PAYABLE_PAYMENT_ROWS(cond)                                                              \
  "SELECT pp.id, pp.amount, pp.payment_method, pp.paid_at, pp.note, pu.invoice_no, sup.name "      \
  "FROM payable_payments pp" KV_PAYABLE_PAYMENT_JOINS " WHERE " KV_REPORT_RANGE("pp.paid_at") cond \
      " ORDER BY pp.paid_at DESC LIMIT ?4 OFFSET ?5"

// All that differs between the two reports: the statements and the JSON keys of the document
// number and the party's name.
struct PaymentReport {
  ListVariants sql;
  std::string_view document_key;
  std::string_view party_key;
};

// The plain summary passes no join, and the search one passes the joins its condition needs. The
// count statement is empty in both forms, so the total comes from the summary reader.
const PaymentReport kReceivablePayments{
    {{KV_RECEIVABLE_PAYMENT_SUMMARY("", ""), "", KV_RECEIVABLE_PAYMENT_ROWS("")},
     {KV_RECEIVABLE_PAYMENT_SUMMARY(KV_RECEIVABLE_PAYMENT_JOINS, KV_RECEIVABLE_PAYMENT_MATCHES), "",
      KV_RECEIVABLE_PAYMENT_ROWS(KV_RECEIVABLE_PAYMENT_MATCHES)}},
    "sale_invoice_no",
    "customer_name"};

const PaymentReport kPayablePayments{
    {{KV_PAYABLE_PAYMENT_SUMMARY("", ""), "", KV_PAYABLE_PAYMENT_ROWS("")},
     {KV_PAYABLE_PAYMENT_SUMMARY(KV_PAYABLE_PAYMENT_JOINS, KV_PAYABLE_PAYMENT_MATCHES), "",
      KV_PAYABLE_PAYMENT_ROWS(KV_PAYABLE_PAYMENT_MATCHES)}},
    "purchase_invoice_no",
    "supplier_name"};

// The builders hold params and report by reference, which is enough because list_report calls them
// before it returns.
Result<json::Value> payment_report(db::Connection& conn, const ReportParams& params,
                                   const PaymentReport& report) {
  return list_report(
      conn, params, report.sql.pick(params),
      [](const db::Statement& row, json::Object& summary) {
        // An aggregate without GROUP BY answers one row even for an empty range, so a range
        // without payments gives a sum of 0.0 and a count of 0 and not the no-rows error.
        summary["payment_total"] = row_get_number(row, 0);
        summary["payment_count"] = row.col_int(1);
        // This becomes the reply's total, so it counts the payments of the whole range and not
        // those of the page.
        return row.col_int(1);
      },
      [&](const db::Statement& row) {
        json::Object out{{"id", row.col_text(0)},
                         {"amount", row_get_number(row, 1)},
                         {"payment_method", row.col_text(2)},
                         {"paid_at", row.col_text(3)},
                         {"note", opt_text(row, 4)}};
        // The last two keys depend on the report: column 5 goes out as sale_invoice_no or
        // purchase_invoice_no, and column 6 as customer_name or supplier_name, null when the party
        // has no name to show.
        out[std::string(report.document_key)] = row.col_text(5);
        out[std::string(report.party_key)] = opt_text(row, 6);
        return json::Value(std::move(out));
      });
}

}  // namespace

Result<json::Value> report_receivable_payments(db::Connection& conn, const ReportParams& params) {
  return payment_report(conn, params, kReceivablePayments);
}

Result<json::Value> report_payable_payments(db::Connection& conn, const ReportParams& params) {
  return payment_report(conn, params, kPayablePayments);
}

}  // namespace kv::reports
