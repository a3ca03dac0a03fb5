// GET /reports/receivables and /reports/payables: the debts created in the range, what they
// owe, what was paid and what remains, newest first; an unsettled debt past its due date
// (compared as text with today's UTC date) reads "overdue".
#include <algorithm>

#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// The inner join drops a receivable whose sale row is missing, while the left join keeps one
// without a customer and leaves its name null.
#define KV_RECEIVABLE_JOINS \
  " JOIN sales s ON s.id = r.sale_id LEFT JOIN customers c ON c.id = r.customer_id"
// A null customer name matches no pattern, so such a debt can be found only by its invoice number.
#define KV_RECEIVABLE_MATCHES " AND (s.invoice_no LIKE ?3 OR c.name LIKE ?3)"

// Summary columns: total_amount, total_paid, count, total_remaining (a debt an older version
// left paid above its amount owes nothing). Row columns: id, amount, paid_amount, due_date,
// status, created_at, invoice_no, party name; newest first.
#define KV_RECEIVABLE_SUMMARY(join, cond)                                              \
  "SELECT COALESCE(SUM(r.amount), 0.0), COALESCE(SUM(r.paid_amount), 0.0), COUNT(*), " \
  "COALESCE(SUM(MAX(r.amount - r.paid_amount, 0.0)), 0.0) FROM receivables r" join     \
  " WHERE " KV_REPORT_RANGE("r.created_at") cond
#define KV_RECEIVABLE_ROWS(cond)                                                                 \
  "SELECT r.id, r.amount, r.paid_amount, r.due_date, r.status, r.created_at, s.invoice_no, "     \
  "c.name FROM receivables r" KV_RECEIVABLE_JOINS " WHERE " KV_REPORT_RANGE("r.created_at") cond \
      " ORDER BY r.created_at DESC LIMIT ?4 OFFSET ?5"

// The supplier is taken from the payable itself, not from the purchase. Both joins are inner, so a
// payable lacking either row is left out of the list.
#define KV_PAYABLE_JOINS \
  " JOIN purchases pu ON pu.id = py.purchase_id JOIN suppliers sup ON sup.id = py.supplier_id"
#define KV_PAYABLE_MATCHES " AND (pu.invoice_no LIKE ?3 OR sup.name LIKE ?3)"
// What remains is cut off at zero for each debt before summing. Debts of 100 with 120 paid and 50
// with 20 paid leave 0 + 30 = 30, whereas subtracting the two totals, 150 - 140, would give 10.
#define KV_PAYABLE_SUMMARY(join, cond)                                                   \
  "SELECT COALESCE(SUM(py.amount), 0.0), COALESCE(SUM(py.paid_amount), 0.0), COUNT(*), " \
  "COALESCE(SUM(MAX(py.amount - py.paid_amount, 0.0)), 0.0) FROM payables py" join       \
  " WHERE " KV_REPORT_RANGE("py.created_at") cond
// The column order must equal that of the receivable rows, because one row reader serves both
// reports.
#define KV_PAYABLE_ROWS(cond)                                                        \
  "SELECT py.id, py.amount, py.paid_amount, py.due_date, py.status, py.created_at, " \
  "pu.invoice_no, sup.name FROM payables py" KV_PAYABLE_JOINS                        \
  " WHERE " KV_REPORT_RANGE("py.created_at") cond                                    \
      " ORDER BY py.created_at DESC LIMIT ?4 OFFSET ?5"

// Holds what differs between the two reports: the statements and the reply keys for the party's
// name and the count. Everything else is shared by debt_report.
struct DebtReport {
  ListVariants sql;
  std::string_view party_key;
  std::string_view count_key;
};

// The plain summary needs no joins, since it reads only the debt table. The searching one must
// have them because its condition names the sale and the customer, and so its sums cover just the
// matching debts.
const DebtReport kReceivables{{{KV_RECEIVABLE_SUMMARY("", ""), "", KV_RECEIVABLE_ROWS("")},
                               {KV_RECEIVABLE_SUMMARY(KV_RECEIVABLE_JOINS, KV_RECEIVABLE_MATCHES),
                                "", KV_RECEIVABLE_ROWS(KV_RECEIVABLE_MATCHES)}},
                              "customer_name",
                              "receivable_count"};

const DebtReport kPayables{{{KV_PAYABLE_SUMMARY("", ""), "", KV_PAYABLE_ROWS("")},
                            {KV_PAYABLE_SUMMARY(KV_PAYABLE_JOINS, KV_PAYABLE_MATCHES), "",
                             KV_PAYABLE_ROWS(KV_PAYABLE_MATCHES)}},
                           "supplier_name",
                           "payable_count"};

// Texts compared byte for byte: a due date equal to today is not overdue yet.
std::string debt_status(std::string status, const std::string& due_date, const std::string& today) {
  // Text order equals date order as long as both values are written year first with fixed widths.
  // An unpaid or partly paid debt due yesterday reads "overdue", and a settled one stays "paid"
  // however old it is. The word exists in the reply only; no row is changed.
  if (status != "paid" && due_date < today) return "overdue";
  return status;
}

// Runs either report through list_report with two readers, one for the summary row and one for
// each debt. Both read by position and rely on the receivable and payable statements sharing one
// layout.
Result<json::Value> debt_report(db::Connection& conn, const ReportParams& params,
                                const DebtReport& report) {
  return list_report(
      conn, params, report.sql.pick(params),
      [&](const db::Statement& row, json::Object& summary) {
        double amount = row_get_number(row, 0);
        double paid = row_get_number(row, 1);
        summary["total_amount"] = amount;
        summary["total_paid"] = paid;
        summary["total_remaining"] = row_get_number(row, 3);
        summary[std::string(report.count_key)] = row.col_int(2);
        // The count is both shown under the report's own key and handed back to list_report.
        return row.col_int(2);
      },
      [&](const db::Statement& row) {
        double amount = row_get_number(row, 1);
        double paid = row_get_number(row, 2);
        std::string due_date = row.col_text(3);
        // The remainder gets the same floor of zero as in the summary, so an overpaid debt shows 0
        // here and adds nothing there.
        json::Object out{{"id", row.col_text(0)},
                         {"amount", amount},
                         {"paid_amount", paid},
                         {"remaining", std::max(amount - paid, 0.0)},
                         {"status", debt_status(row.col_text(4), due_date, params.today)},
                         {"due_date", due_date},
                         {"created_at", row.col_text(5)},
                         {"invoice_no", row.col_text(6)}};
        // Read as optional because a receivable may have no customer.
        out[std::string(report.party_key)] = opt_text(row, 7);
        return json::Value(std::move(out));
      });
}

}  // namespace

Result<json::Value> report_receivables(db::Connection& conn, const ReportParams& params) {
  return debt_report(conn, params, kReceivables);
}

Result<json::Value> report_payables(db::Connection& conn, const ReportParams& params) {
  return debt_report(conn, params, kPayables);
}

}  // namespace kv::reports
