/*
 * Lists debt payments as JSON rows, either those of one debt or those of a whole kind with an
 * optional search. Both functions pick their SQL by kind and give the statement to rows_to_array
 * with a callback that starts from payment_json. Columns are read by position, so the SELECT lists
 * and the callbacks have to change together.
 */
#include "core/debts/debts.hpp"
#include "core/debts/search.hpp"
#include "core/masterdata/plain_table.hpp"

namespace kv::debts {

namespace {

constexpr std::string_view kReceivableExistsSql = "SELECT id FROM receivables WHERE id = ?";
constexpr std::string_view kPayableExistsSql = "SELECT id FROM payables WHERE id = ?";
// One debt's payments run oldest first, while the browse queries run newest first. Payments with
// an equal paid_at have no fixed order among themselves.
constexpr std::string_view kReceivablePaymentsSql =
    "SELECT id, receivable_id, amount, payment_method, paid_at, note FROM receivable_payments "
    "WHERE receivable_id = ? ORDER BY paid_at ASC";
constexpr std::string_view kPayablePaymentsSql =
    "SELECT id, payable_id, amount, payment_method, paid_at, note FROM payable_payments "
    "WHERE payable_id = ? ORDER BY paid_at ASC";

// A receivable payment is listed while its receivable and sale exist, with a customer name of
// null when the customer row is gone; a payable payment needs its payable, purchase and
// supplier.
constexpr std::string_view kReceivableBrowseSql =
    "SELECT p.id, p.receivable_id, p.amount, p.payment_method, p.paid_at, p.note, s.invoice_no, "
    "c.name FROM receivable_payments p JOIN receivables r ON p.receivable_id = r.id "
    "JOIN sales s ON r.sale_id = s.id LEFT JOIN customers c ON r.customer_id = c.id "
    "ORDER BY p.paid_at DESC";
// A null customer name or note makes only its own LIKE null, so such a payment is still found when
// another of the three columns matches.
constexpr std::string_view kReceivableBrowseSearchSql =
    "SELECT p.id, p.receivable_id, p.amount, p.payment_method, p.paid_at, p.note, s.invoice_no, "
    "c.name FROM receivable_payments p JOIN receivables r ON p.receivable_id = r.id "
    "JOIN sales s ON r.sale_id = s.id LEFT JOIN customers c ON r.customer_id = c.id "
    "WHERE s.invoice_no LIKE ? OR c.name LIKE ? OR p.note LIKE ? ORDER BY p.paid_at DESC";
constexpr std::string_view kPayableBrowseSql =
    "SELECT p.id, p.payable_id, p.amount, p.payment_method, p.paid_at, p.note, u.invoice_no, "
    "s.name FROM payable_payments p JOIN payables d ON p.payable_id = d.id "
    "JOIN purchases u ON d.purchase_id = u.id JOIN suppliers s ON d.supplier_id = s.id "
    "ORDER BY p.paid_at DESC";
constexpr std::string_view kPayableBrowseSearchSql =
    "SELECT p.id, p.payable_id, p.amount, p.payment_method, p.paid_at, p.note, u.invoice_no, "
    "s.name FROM payable_payments p JOIN payables d ON p.payable_id = d.id "
    "JOIN purchases u ON d.purchase_id = u.id JOIN suppliers s ON d.supplier_id = s.id "
    "WHERE u.invoice_no LIKE ? OR s.name LIKE ? OR p.note LIKE ? ORDER BY p.paid_at DESC";

// The six payment columns every payment row starts with, under its kind's debt key.
json::Value payment_json(const db::Statement& s, std::string_view debt_key) {
  // Positions 0 to 5 are the same in all six payment queries; column 1 holds the debt's id, and
  // debt_key only decides the name it gets in the row.
  json::Value row = json::Value::object();
  row["id"] = s.col_text(0);
  row[debt_key] = s.col_text(1);
  row["amount"] = s.col_double(2);
  row["payment_method"] = s.col_text(3);
  row["paid_at"] = s.col_text(4);
  row["note"] = s.col_opt_text(5);
  return row;
}

std::string_view debt_key(Debt kind) {
  return kind == Debt::receivable ? "receivable_id" : "payable_id";
}

}  // namespace

Result<json::Value> debt_payments(db::Connection& conn, Debt kind, std::string_view debt_id) {
  bool receivable = kind == Debt::receivable;
  // The payments query gives no rows both for an unknown id and for a debt without payments, so
  // the debt is looked up first to answer the unknown id with not_found.
  auto found = conn.query(receivable ? kReceivableExistsSql : kPayableExistsSql, debt_id);
  if (!found) return std::move(found).error();
  auto row = found->step();
  if (!row) return std::move(row).error();
  // A failed step was returned above; a false value here means that no debt has this id.
  if (!*row) return not_found(receivable ? "Piutang tidak ditemukan" : "Hutang tidak ditemukan");
  return masterdata::rows_to_array(
      conn.query(receivable ? kReceivablePaymentsSql : kPayablePaymentsSql, debt_id),
      [&](const db::Statement& s) { return payment_json(s, debt_key(kind)); });
}

Result<json::Value> browse_payments(db::Connection& conn, Debt kind,
                                    const std::optional<std::string>& search) {
  auto pattern = search_pattern(search);
  bool receivable = kind == Debt::receivable;
  // The search texts hold three placeholders and the plain ones none, so this choice and the
  // binding below must both follow pattern. A receivable search takes kReceivableBrowseSearchSql
  // and binds the same pattern to invoice number, customer name and note.
  std::string_view sql = receivable ? (pattern ? kReceivableBrowseSearchSql : kReceivableBrowseSql)
                                    : (pattern ? kPayableBrowseSearchSql : kPayableBrowseSql);
  auto stmt = pattern ? conn.query(sql, *pattern, *pattern, *pattern) : conn.query(sql);
  // A failed query is not checked here: the result goes to rows_to_array as it is.
  return masterdata::rows_to_array(std::move(stmt), [&](const db::Statement& s) {
    json::Value row = payment_json(s, debt_key(kind));
    if (receivable) {
      row["sale_invoice_no"] = s.col_text(6);
      // The customer comes from a LEFT JOIN and may be null, hence the optional read; the
      // supplier's inner join always supplies a row, so its name is read as plain text.
      row["customer_name"] = s.col_opt_text(7);
    } else {
      row["purchase_invoice_no"] = s.col_text(6);
      row["supplier_name"] = s.col_text(7);
    }
    return row;
  });
}

}  // namespace kv::debts
