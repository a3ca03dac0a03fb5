/*
 * Edits a stored purchase in one transaction: a new supplier, a complete replacement of its lines,
 * or both. Replacing lines first checks the new items and the payment state, then takes back each
 * old line's layer and stock, deletes the old rows, writes the new ones and stores the totals. The
 * payment method is read once at the start and not changed; it decides whether the payable takes
 * part. Any refusal returns before the commit, so a supplier change does not survive refused
 * items.
 */
#include <optional>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/db/transaction.hpp"
#include "core/purchases/purchase_detail.hpp"
#include "core/purchases/purchase_lines.hpp"
#include "core/purchases/purchases.hpp"
#include "core/util/number.hpp"
#include "core/util/text.hpp"

namespace kv::purchases {

namespace {

constexpr std::string_view kPurchaseMethodSql = "SELECT payment_method FROM purchases WHERE id = ?";
constexpr std::string_view kSupplierCountSql = "SELECT COUNT(*) FROM suppliers WHERE id = ?";
constexpr std::string_view kSetSupplierSql = "UPDATE purchases SET supplier_id = ? WHERE id = ?";
// The payable carries its own supplier_id, and the payables report joins suppliers through it, so
// changing the purchase alone would leave the debt under the old supplier.
constexpr std::string_view kSetPayableSupplierSql =
    "UPDATE payables SET supplier_id = ? WHERE purchase_id = ?";
constexpr std::string_view kReturnCountSql =
    "SELECT COUNT(*) FROM purchase_returns WHERE purchase_id = ?";
constexpr std::string_view kPayablePaidSql =
    "SELECT paid_amount, amount FROM payables WHERE purchase_id = ? LIMIT 1";
constexpr std::string_view kDeleteLinesSql = "DELETE FROM purchase_items WHERE purchase_id = ?";
constexpr std::string_view kSetTotalsSql =
    "UPDATE purchases SET subtotal = ?, total = ?, payment_status = ?, paid_amount = ? "
    "WHERE id = ?";
constexpr std::string_view kSetPayableTotalSql =
    "UPDATE payables SET amount = ?, status = ? WHERE purchase_id = ?";

constexpr std::string_view kCorrectionNote = "Koreksi item pembelian";

// Trimming only decides whether the id is blank; the lookup and both updates use the text as sent.
// A purchase without a payable matches no row in the second update.
Status change_supplier(db::Connection& conn, std::string_view id, const std::string& supplier) {
  if (trim_unicode_space(supplier).empty()) return bad_request("Supplier wajib diisi");
  auto found = conn.query_int(kSupplierCountSql, supplier);
  if (!found) return std::move(found).error();
  if (*found == 0) return bad_request("Supplier tidak ditemukan");
  auto set = conn.execute(kSetSupplierSql, supplier, id);
  if (!set) return std::move(set).error();
  auto payable = conn.execute(kSetPayableSupplierSql, supplier, id);
  if (!payable) return std::move(payable).error();
  return Ok{};
}

struct NewPayment {
  double paid = 0;
  std::string status;
};

// A credit purchase takes its paid amount from its payable, which payments keep current. A
// payable an older version left paid above its amount keeps that; a total that does not lower
// the amount only brings it nearer.
Result<NewPayment> new_payment(db::Connection& conn, std::string_view id, bool credit,
                               double total) {
  // A cash purchase counts as fully paid at any total, so its paid amount simply follows the new
  // one.
  if (!credit) return NewPayment{total, "paid"};
  auto stmt = conn.query(kPayablePaidSql, id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return bad_request("Hutang pembelian tidak ditemukan");
  double paid = stmt->col_double(0);
  // With 80 paid of 100, a new total of 70 is refused, 80 gives "paid" and 120 gives "partial".
  // With 120 paid of 100, a total of 110 passes because it does not lower the amount, while 90 is
  // refused.
  if (paid > total && total < stmt->col_double(1)) {
    return bad_request("Total baru (" + format_fixed(total, 0) +
                       ") tidak boleh kurang dari sudah dibayar (" + format_fixed(paid, 0) + ")");
  }
  return NewPayment{paid, std::string(payment_status_of(paid, total))};
}

Status replace_lines(db::Connection& conn, std::string_view user_id, std::string_view id,
                     bool credit, const std::vector<PurchaseItemInput>& items) {
  if (items.empty()) return bad_request("Minimal 1 item");
  // A single return blocks new items; a supplier change alone does not reach this check.
  auto returns = conn.query_int(kReturnCountSql, id);
  if (!returns) return std::move(returns).error();
  if (*returns > 0) return bad_request("Pembelian dengan retur tidak dapat diubah itemnya");
  auto resolved = resolve_purchase_lines(conn, items, QtyRule::positive);
  if (!resolved) return std::move(resolved).error();
  // Settled before the first line is touched, since it needs only the new total and the payable as
  // it stands.
  auto payment = new_payment(conn, id, credit, resolved->total);
  if (!payment) return std::move(payment).error();

  auto old = stored_lines(conn, id);
  if (!old) return std::move(old).error();
  for (const auto& line : *old) {
    // The layer is found through the old line's id, so this has to happen while that line still
    // exists.
    KV_TRY(costing::remove_purchase_item_layer(conn, line.id, line.product_id, line.qty_base));
    // The history is balanced, not erased: changing a line from 24 to 30 base units leaves
    // movements of 24, -24 and 30, which add up to 30.
    KV_TRY(costing::write_movement(conn, line.product_id, -line.qty_base,
                                   costing::MovementType::return_, id, kCorrectionNote, user_id));
  }
  // Must precede the new writes: they carry the same purchase id, and this delete would take them
  // too.
  auto deleted = conn.execute(kDeleteLinesSql, id);
  if (!deleted) return std::move(deleted).error();
  for (const auto& line : resolved->lines) KV_TRY(write_purchase_line(conn, id, user_id, line));

  auto totals = conn.execute(kSetTotalsSql, resolved->total, resolved->total, payment->status,
                             payment->paid, id);
  if (!totals) return std::move(totals).error();
  // Only amount and status are written to the payable; its paid amount was the source of the
  // calculation.
  if (credit) {
    auto payable = conn.execute(kSetPayableTotalSql, resolved->total, payment->status, id);
    if (!payable) return std::move(payable).error();
  }
  return Ok{};
}

}  // namespace

Result<json::Value> update_purchase(db::Connection& conn, std::string_view user_id,
                                    std::string_view id, const UpdatePurchaseReq& req) {
  // An empty items list still counts as given, so it passes here and is refused later with
  // "Minimal 1 item".
  if (!req.supplier_id && !req.items) return bad_request("Tidak ada data untuk diubah");
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  // Doubles as the existence check: no row means there is no such purchase.
  auto method = first_text(conn, kPurchaseMethodSql, id);
  if (!method) return std::move(method).error();
  if (!*method) return not_found("Pembelian tidak ditemukan");
  if (req.supplier_id) KV_TRY(change_supplier(conn, id, *req.supplier_id));
  if (req.items) KV_TRY(replace_lines(conn, user_id, id, is_credit_method(**method), *req.items));
  KV_TRY(tx->commit());
  // Read back after the commit, so the reply shows the stored rows; an error in this read does not
  // undo the edit.
  return load_purchase_detail(conn, id);
}

}  // namespace kv::purchases
