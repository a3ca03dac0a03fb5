/*
 * Removes a sale by running the guards, the release of its lines and three deletes in a fixed
 * order inside one transaction, where the first step to fail returns its error before the commit
 * is reached.
 */
#include "core/sales/sale_delete.hpp"

#include "core/db/transaction.hpp"
#include "core/sales/cart_lines.hpp"

namespace kv::sales {

namespace {

// The outer FROM yields no row for an unknown id, so a missing sale is told apart from one whose
// two counts are zero.
constexpr std::string_view kGuardsSql =
    "SELECT (SELECT COUNT(*) FROM receivable_payments p JOIN receivables r "
    "ON p.receivable_id = r.id WHERE r.sale_id = s.id), "
    "(SELECT COUNT(*) FROM sale_returns WHERE sale_id = s.id) FROM sales s WHERE s.id = ?";
// The type filter leaves movements of other types alone even when they carry this id.
constexpr std::string_view kDeleteMovementsSql =
    "DELETE FROM stock_movements WHERE reference_id = ? AND movement_type IN ('sale', 'return')";
constexpr std::string_view kDeleteReceivablesSql = "DELETE FROM receivables WHERE sale_id = ?";
constexpr std::string_view kDeleteSaleSql = "DELETE FROM sales WHERE id = ?";

// Read inside the transaction, so a payment or a return that lands first is seen.
Status check_guards(db::Connection& conn, std::string_view sale_id) {
  auto stmt = conn.query(kGuardsSql, sale_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return not_found("Penjualan tidak ditemukan");
  if (stmt->col_int(0) > 0) {
    return bad_request("Penjualan tidak dapat dihapus karena piutang sudah ada pelunasan");
  }
  if (stmt->col_int(1) > 0) {
    return bad_request("Penjualan tidak dapat dihapus karena sudah ada retur");
  }
  return Ok{};
}

Status execute(db::Connection& conn, std::string_view sql, std::string_view id) {
  auto done = conn.execute(sql, id);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace

Status delete_sale(db::Connection& conn, std::string_view sale_id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  KV_TRY(check_guards(conn, sale_id));

  // Needs the sale's lines to find what to give back, so it runs before the sale and its lines are
  // deleted.
  KV_TRY(release_sale_lines(conn, sale_id, std::nullopt));
  KV_TRY(execute(conn, kDeleteMovementsSql, sale_id));
  // The guards have ruled out payments, so no receivable_payments row refers to the receivable
  // removed here.
  KV_TRY(execute(conn, kDeleteReceivablesSql, sale_id));
  KV_TRY(execute(conn, kDeleteSaleSql, sale_id));
  return tx->commit();
}

}  // namespace kv::sales
