/*
 * Records a purchase in one transaction. The lines are resolved first because their total decides
 * the payment state; then the header, the lines and, for credit, a payable are written. The header
 * precedes the lines because they carry its id. A failure on the way returns before the commit.
 */
#include <cmath>

#include "core/db/document_number.hpp"
#include "core/db/transaction.hpp"
#include "core/purchases/purchase_lines.hpp"
#include "core/purchases/purchases.hpp"
#include "core/util/dates.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::purchases {

namespace {

constexpr std::string_view kSupplierCountSql = "SELECT COUNT(*) FROM suppliers WHERE id = ?";
constexpr std::string_view kInsertPurchaseSql =
    "INSERT INTO purchases (id, invoice_no, supplier_id, subtotal, total, payment_method, "
    "payment_status, paid_amount, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertPayableSql =
    "INSERT INTO payables (id, purchase_id, supplier_id, amount, paid_amount, due_date, status) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// paid and status go into the purchase and, on credit, into its payable too, so the two rows start
// out in agreement.
struct PaymentState {
  bool credit = false;
  double paid = 0;
  std::string status;
  std::string due_date;  // credit only
};

// With a total of 100000 on credit, 25000 down gives paid = 25000 and "partial", and 0 down gives
// "unpaid". Any other method counts as settled in full: paid is 100000 and req.paid_amount is not
// looked at.
Result<PaymentState> payment_state(const CreatePurchaseReq& req, double total) {
  PaymentState state;
  state.credit = is_credit_method(req.payment_method);
  if (!state.credit) {
    state.paid = total;
    state.status = "paid";
    return state;
  }
  if (!numbers::money_ok(req.paid_amount)) {
    return bad_request("Uang muka tidak valid");
  }
  // As at the till: a payable paid past its amount would owe the supplier less than nothing.
  if (req.paid_amount > total + 0.0001) return bad_request("Uang muka melebihi total");
  if (req.due_date && !is_calendar_date(*req.due_date)) {
    return bad_request("Jatuh tempo tidak valid");
  }
  state.paid = req.paid_amount;
  state.status = payment_status_of(state.paid, total);
  state.due_date = default_due_date(req.due_date);
  return state;
}

}  // namespace

Result<json::Value> create_purchase(db::Connection& conn, std::string_view user_id,
                                    const CreatePurchaseReq& req) {
  // These two tests need no database, so they run before a transaction is opened.
  if (trim_unicode_space(req.supplier_id).empty()) return bad_request("Supplier wajib diisi");
  if (req.items.empty()) return bad_request("Minimal satu item");

  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  auto suppliers = conn.query_int(kSupplierCountSql, req.supplier_id);
  if (!suppliers) return std::move(suppliers).error();
  if (*suppliers == 0) return bad_request("Supplier tidak ditemukan");

  // A line with quantity 0 is accepted here. Resolving only reads, and nothing is inserted until
  // the payment has been checked too.
  auto resolved = resolve_purchase_lines(conn, req.items, QtyRule::zero_allowed);
  if (!resolved) return std::move(resolved).error();
  auto payment = payment_state(req, resolved->total);
  if (!payment) return std::move(payment).error();

  std::string id = new_uuid();
  // The number is drawn inside the transaction that inserts the purchase, so both are committed
  // together.
  auto number = db::next_document_number(conn, db::NumberedTable::purchases, "BL-");
  if (!number) return std::move(number).error();
  // The total is bound twice, for subtotal and total, since nothing is added or deducted between
  // them.
  auto inserted =
      conn.execute(kInsertPurchaseSql, id, *number, req.supplier_id, resolved->total,
                   resolved->total, req.payment_method, payment->status, payment->paid, user_id);
  if (!inserted) return std::move(inserted).error();
  for (const auto& line : resolved->lines) KV_TRY(write_purchase_line(conn, id, user_id, line));
  if (payment->credit) {
    auto payable = conn.execute(kInsertPayableSql, new_uuid(), id, req.supplier_id, resolved->total,
                                payment->paid, payment->due_date, payment->status);
    if (!payable) return std::move(payable).error();
  }
  KV_TRY(tx->commit());
  return json::Value(json::Object{{"id", id}, {"invoice_no", *number}});
}

}  // namespace kv::purchases
