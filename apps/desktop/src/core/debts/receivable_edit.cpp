/*
 * Changes the customer, the due date or both of one receivable in a single transaction. The
 * receivable's row is read first, which proves it exists and gives the sale that a new customer is
 * also written to. The sent fields are then checked, the updates run last, and the commit's result
 * is the answer.
 */
#include "core/db/transaction.hpp"
#include "core/debts/debts.hpp"
#include "core/util/dates.hpp"

namespace kv::debts {

namespace {

constexpr std::string_view kReceivableSql = "SELECT sale_id FROM receivables WHERE id = ?";
constexpr std::string_view kCustomerCountSql = "SELECT COUNT(*) FROM customers WHERE id = ?";
constexpr std::string_view kSetCustomerSql = "UPDATE receivables SET customer_id = ? WHERE id = ?";
constexpr std::string_view kSetSaleCustomerSql = "UPDATE sales SET customer_id = ? WHERE id = ?";
constexpr std::string_view kSetDueDateSql = "UPDATE receivables SET due_date = ? WHERE id = ?";

}  // namespace

// Everything is checked before the first write, so a refused due date keeps the customer too.
Status update_receivable(db::Connection& conn, std::string_view id,
                         const UpdateReceivableReq& req) {
  // An absent field means that column stays as it is, so a request with neither is refused before
  // a transaction is opened.
  if (!req.customer_id && !req.due_date) return bad_request("Tidak ada data untuk diubah");
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  // Declared outside the block because the statement ends with it, before the updates run.
  std::string sale_id;
  {
    auto stmt = conn.query(kReceivableSql, id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found("Piutang tidak ditemukan");
    sale_id = stmt->col_text(0);
  }
  if (req.customer_id) {
    if (req.customer_id->empty()) return bad_request("Pelanggan wajib");
    auto found = conn.query_int(kCustomerCountSql, *req.customer_id);
    if (!found) return std::move(found).error();
    if (*found == 0) return bad_request("Pelanggan tidak ditemukan");
  }
  // An empty date is refused too, not taken as clearing it. The debt lists compare due dates as
  // text, so the form matters: "2024-02-10" sorts before "2024-03-01", but "2024-2-10" would not.
  if (req.due_date && !is_calendar_date(*req.due_date)) {
    return bad_request("Jatuh tempo tidak valid");
  }

  if (req.customer_id) {
    auto set = conn.execute(kSetCustomerSql, *req.customer_id, id);
    if (!set) return std::move(set).error();
    auto sale = conn.execute(kSetSaleCustomerSql, *req.customer_id, sale_id);
    if (!sale) return std::move(sale).error();
  }
  if (req.due_date) {
    auto set = conn.execute(kSetDueDateSql, *req.due_date, id);
    if (!set) return std::move(set).error();
  }
  return tx->commit();
}

}  // namespace kv::debts
