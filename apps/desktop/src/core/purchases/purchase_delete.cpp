/*
 * Deletes a purchase and undoes its bookkeeping in one transaction. The guards come first: the
 * purchase must exist, have no return, and have no payment on its payable. Then the cost layers of
 * its lines are removed, followed by its stock movements, its payable and the purchase row.
 */
#include <optional>
#include <string>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/db/transaction.hpp"
#include "core/purchases/purchase_lines.hpp"
#include "core/purchases/purchases.hpp"

namespace kv::purchases {

namespace {

constexpr std::string_view kPurchaseExistsSql = "SELECT id FROM purchases WHERE id = ?";
constexpr std::string_view kReturnCountSql =
    "SELECT COUNT(*) FROM purchase_returns WHERE purchase_id = ?";
constexpr std::string_view kPayableSql = "SELECT id FROM payables WHERE purchase_id = ? LIMIT 1";
constexpr std::string_view kPaymentCountSql =
    "SELECT COUNT(*) FROM payable_payments WHERE payable_id = ?";
// Matching by type as well as by reference leaves movements of other types in place, even when
// they bear the same reference_id.
constexpr std::string_view kDeleteMovementsSql =
    "DELETE FROM stock_movements WHERE reference_id = ? AND movement_type IN ('purchase', "
    "'return')";
constexpr std::string_view kDeletePayableSql = "DELETE FROM payables WHERE id = ?";
constexpr std::string_view kDeletePurchaseSql = "DELETE FROM purchases WHERE id = ?";

}  // namespace

// Every guard runs inside the write transaction: a return or a payable payment committed by
// another connection before it began is seen, and of two deletes the second finds nothing.
Status delete_purchase(db::Connection& conn, std::string_view id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  auto purchase = first_text(conn, kPurchaseExistsSql, id);
  if (!purchase) return std::move(purchase).error();
  if (!*purchase) return not_found("Pembelian tidak ditemukan");
  auto returns = conn.query_int(kReturnCountSql, id);
  if (!returns) return std::move(returns).error();
  if (*returns > 0) return bad_request("Pembelian tidak dapat dihapus karena sudah ada retur");
  auto payable = first_text(conn, kPayableSql, id);
  if (!payable) return std::move(payable).error();
  // The first * unwraps the Result, the second the optional. It is empty for a purchase that was
  // not on credit, since create_purchase writes a payable only then.
  if (*payable) {
    auto payments = conn.query_int(kPaymentCountSql, **payable);
    if (!payments) return std::move(payments).error();
    if (*payments > 0) {
      return bad_request("Pembelian tidak dapat dihapus karena hutang sudah ada pelunasan");
    }
  }

  // The lines are collected into a vector before the loop, so no read of purchase_items is open
  // while the layers are removed.
  auto lines = stored_lines(conn, id);
  if (!lines) return std::move(lines).error();
  for (const auto& line : *lines) {
    KV_TRY(costing::remove_purchase_item_layer(conn, line.id, line.product_id, line.qty_base));
  }
  auto movements = conn.execute(kDeleteMovementsSql, id);
  if (!movements) return std::move(movements).error();
  // The payable goes before the purchase because its row refers to it by purchase_id.
  if (*payable) {
    auto gone = conn.execute(kDeletePayableSql, **payable);
    if (!gone) return std::move(gone).error();
  }
  auto gone = conn.execute(kDeletePurchaseSql, id);
  if (!gone) return std::move(gone).error();
  return tx->commit();
}

}  // namespace kv::purchases
