#include "core/debts/debts.hpp"
#include "core/debts/search.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/util/dates.hpp"

namespace kv::debts {

namespace {

// The party is found through the debt's own customer or supplier, not the document's.
constexpr std::string_view kReceivablesSql =
    "SELECT r.id, r.sale_id, r.customer_id, r.amount, r.paid_amount, r.due_date, r.status, "
    "r.created_at, s.invoice_no, c.name FROM receivables r JOIN sales s ON r.sale_id = s.id "
    "JOIN customers c ON r.customer_id = c.id ORDER BY r.due_date";
constexpr std::string_view kReceivablesSearchSql =
    "SELECT r.id, r.sale_id, r.customer_id, r.amount, r.paid_amount, r.due_date, r.status, "
    "r.created_at, s.invoice_no, c.name FROM receivables r JOIN sales s ON r.sale_id = s.id "
    "JOIN customers c ON r.customer_id = c.id WHERE s.invoice_no LIKE ? OR c.name LIKE ? "
    "ORDER BY r.due_date";
constexpr std::string_view kPayablesSql =
    "SELECT p.id, p.purchase_id, p.supplier_id, p.amount, p.paid_amount, p.due_date, p.status, "
    "p.created_at, u.invoice_no, s.name FROM payables p JOIN purchases u ON p.purchase_id = u.id "
    "JOIN suppliers s ON p.supplier_id = s.id ORDER BY p.due_date";
constexpr std::string_view kPayablesSearchSql =
    "SELECT p.id, p.purchase_id, p.supplier_id, p.amount, p.paid_amount, p.due_date, p.status, "
    "p.created_at, u.invoice_no, s.name FROM payables p JOIN purchases u ON p.purchase_id = u.id "
    "JOIN suppliers s ON p.supplier_id = s.id WHERE u.invoice_no LIKE ? OR s.name LIKE ? "
    "ORDER BY p.due_date";

// "overdue" lives only in the reply: a stored status that is not "paid" with a due date that
// sorts before today (byte order, so an empty due date is overdue and today's is not).
std::string shown_status(std::string status, const std::string& due_date,
                         const std::string& today) {
  if (status != "paid" && due_date < today) return "overdue";
  return status;
}

}  // namespace

Result<json::Value> list_debts(db::Connection& conn, Debt kind,
                               const std::optional<std::string>& search) {
  auto pattern = search_pattern(search);
  bool receivable = kind == Debt::receivable;
  std::string_view sql = receivable ? (pattern ? kReceivablesSearchSql : kReceivablesSql)
                                    : (pattern ? kPayablesSearchSql : kPayablesSql);
  auto stmt = pattern ? conn.query(sql, *pattern, *pattern) : conn.query(sql);
  std::string today = receivable ? local_today() : std::string();
  std::string_view document = receivable ? "sale_id" : "purchase_id";
  std::string_view party = receivable ? "customer_id" : "supplier_id";
  std::string_view party_name = receivable ? "customer_name" : "supplier_name";
  return masterdata::rows_to_array(std::move(stmt), [&](const db::Statement& s) {
    std::string status = s.col_text(6);
    std::string due_date = s.col_text(5);
    if (receivable) status = shown_status(std::move(status), due_date, today);
    json::Value row = json::Value::object();
    row["id"] = s.col_text(0);
    row[document] = s.col_text(1);
    row[party] = s.col_text(2);
    row["amount"] = s.col_double(3);
    row["paid_amount"] = s.col_double(4);
    row["due_date"] = std::move(due_date);
    row["status"] = std::move(status);
    row["created_at"] = s.col_text(7);
    row["invoice_no"] = s.col_text(8);
    row[party_name] = s.col_text(9);
    return row;
  });
}

}  // namespace kv::debts
