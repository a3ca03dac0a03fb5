/*
 * Works out a credit document's debt anew after its returns change, by replaying them from the
 * oldest on. It reads the document, its debt row and the returns, restores what had been paid
 * before refunds, and lets each return lower what is owed and hand back any excess. Refunds, debt
 * and document are then written to agree. The statements come in as a parameter, so one routine
 * can serve different kinds of document; the caller provides the transaction.
 */
#include "core/sales/after_returns.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/sales/pricing.hpp"

namespace kv::sales {

namespace {

// Matched to the struct's members by position. The returns are ordered by creation time and then
// rowid, so returns of the same moment replay in a fixed order, on which the refund of each
// depends.
const DebtAfterReturnsSql kSaleDebt{
    "SELECT payment_method, paid_amount, total FROM sales WHERE id = ?",
    "SELECT paid_amount FROM receivables WHERE sale_id = ? ORDER BY rowid LIMIT 1",
    "SELECT id, total, cash_refund FROM sale_returns WHERE sale_id = ? ORDER BY created_at, rowid",
    "UPDATE sale_returns SET cash_refund = ? WHERE id = ?",
    "UPDATE receivables SET amount = ?, paid_amount = ?, status = ? WHERE sale_id = ?",
    "UPDATE sales SET paid_amount = ?, payment_status = ? WHERE id = ?",
    "Penjualan tidak ditemukan",
};

// Below this a refund is a rounding speck of the sums, not money handed back.
constexpr double kRefundTolerance = 1e-6;

struct Return {
  std::string id;
  double total = 0;
  double refund = 0;
};

}  // namespace

// Sale of 100000 with 80000 paid: a return of 30000 leaves 70000 owed and refunds 10000, a second
// of 20000 leaves 50000 and refunds 20000. With the first one leaving, 50000 + 30000 = 80000 was
// paid, the second leaves 80000 owed, and its refund becomes 0.
Status settle_debt_after_returns(db::Connection& conn, const DebtAfterReturnsSql& sql,
                                 std::string_view document_id,
                                 std::optional<std::string_view> leaving) {
  double document_paid = 0;
  double total = 0;
  {
    auto stmt = conn.query(sql.document, document_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found(std::string(sql.missing));
    if (stmt->col_text(0) != "kredit") return Ok{};
    document_paid = stmt->col_double(1);
    total = stmt->col_double(2);
  }
  double debt_paid = 0;
  {
    auto stmt = conn.query(sql.debt, document_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // A credit document without a debt row is left alone.
    if (!*row) return Ok{};
    debt_paid = stmt->col_double(0);
  }
  std::vector<Return> returns;
  double stored_refunds = 0;
  {
    auto stmt = conn.query(sql.returns, document_id);
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      Return r{stmt->col_text(0), stmt->col_double(1), stmt->col_double(2)};
      // Counted before the leaving return is skipped: its refund is money that was paid and now
      // counts as paid again.
      stored_refunds += r.refund;
      if (leaving && r.id == *leaving) continue;
      returns.push_back(std::move(r));
    }
  }

  // What the customer (or the shop, for a purchase) had paid before any refund.
  double held = debt_paid + stored_refunds;
  double owed = total;
  double refunds = 0;
  for (const Return& r : returns) {
    owed -= r.total;
    // The running debt itself may fall below 0; only the compared value is held at 0, so a refund
    // is never more than what is held.
    const double still_owed = std::max(owed, 0.0);
    double refund = 0;
    if (held > still_owed + kRefundTolerance) {
      refund = held - still_owed;
      held = still_owed;
    }
    refunds += refund;
    // Only refunds that changed are written.
    if (refund != r.refund) {
      auto set = conn.execute(sql.set_refund, refund, r.id);
      if (!set) return std::move(set).error();
    }
  }
  const double amount = std::max(owed, 0.0);
  const std::string_view status = debt_status(held, amount);
  auto debt = conn.execute(sql.set_debt, amount, held, status, document_id);
  if (!debt) return std::move(debt).error();
  // The document's paid amount follows its debt, moved by the change in refunds.
  auto document =
      conn.execute(sql.set_document, document_paid + stored_refunds - refunds, status, document_id);
  if (!document) return std::move(document).error();
  return Ok{};
}

Status recompute_sale_after_returns(db::Connection& conn, std::string_view sale_id,
                                    std::optional<std::string_view> leaving) {
  return settle_debt_after_returns(conn, kSaleDebt, sale_id, leaving);
}

}  // namespace kv::sales
