#include "core/sales/sale_edit.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/db/transaction.hpp"
#include "core/sales/cart_lines.hpp"
#include "core/sales/pricing.hpp"
#include "core/sales/sale_detail.hpp"
#include "core/util/dates.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"

namespace kv::sales {

namespace {

constexpr std::string_view kSaleSql =
    "SELECT payment_method, paid_amount, discount, "
    "EXISTS (SELECT 1 FROM sale_returns WHERE sale_id = sales.id), "
    "(SELECT COALESCE(SUM(total), 0.0) FROM sale_returns WHERE sale_id = sales.id) "
    "FROM sales WHERE id = ?";
constexpr std::string_view kStoredSubtotalSql =
    "SELECT COALESCE(SUM(subtotal), 0.0) FROM sale_items WHERE sale_id = ?";
constexpr std::string_view kReceivablePaidSql =
    "SELECT paid_amount FROM receivables WHERE sale_id = ?";
constexpr std::string_view kDeleteLinesSql = "DELETE FROM sale_items WHERE sale_id = ?";
constexpr std::string_view kWriteTotalsSql =
    "UPDATE sales SET subtotal = ?, discount = ?, tax_amount = ?, total = ?, payment_status = ?, "
    "change_amount = ? WHERE id = ?";
constexpr std::string_view kWriteReceivableSql =
    "UPDATE receivables SET amount = ?, status = ? WHERE sale_id = ?";
constexpr std::string_view kCustomerExistsSql = "SELECT id FROM customers WHERE id = ?";
constexpr std::string_view kClearCustomerSql = "UPDATE sales SET customer_id = NULL WHERE id = ?";
constexpr std::string_view kSetCustomerSql = "UPDATE sales SET customer_id = ? WHERE id = ?";
constexpr std::string_view kSetReceivableCustomerSql =
    "UPDATE receivables SET customer_id = ? WHERE sale_id = ?";
constexpr std::string_view kSetDueDateSql = "UPDATE receivables SET due_date = ? WHERE sale_id = ?";

struct StoredSale {
  bool credit = false;
  double paid_amount = 0;
  double discount = 0;
  bool has_returns = false;
  double returned = 0;  // what its returns gave back
};

Result<StoredSale> read_sale(db::Connection& conn, std::string_view sale_id) {
  auto stmt = conn.query(kSaleSql, sale_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return not_found("Penjualan tidak ditemukan");
  return StoredSale{stmt->col_text(0) == "kredit", stmt->col_double(1), stmt->col_double(2),
                    stmt->col_int(3) == 1, stmt->col_double(4)};
}

Result<double> read_real(db::Connection& conn, std::string_view sql, std::string_view key) {
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return not_found("");
  return stmt->col_double(0);
}

template <class... Args>
Status run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto done = conn.execute(sql, args...);
  if (!done) return std::move(done).error();
  return Ok{};
}

// New lines one after another, the lines of each product checked together against the layers
// as the released old lines left them.
Status write_new_lines(db::Connection& conn, std::string_view sale_id, std::string_view user_id,
                       const PricedCart& cart) {
  KV_TRY(check_cart_stock(conn, cart));
  for (const CartLine& line : cart.lines) {
    auto item_id = insert_cart_line(conn, false, sale_id, line);
    if (!item_id) return std::move(item_id).error();
    if (line.priced.is_goods()) {
      KV_TRY(issue_line_stock(conn, sale_id, *item_id, line, user_id, kCorrectionNote));
    }
  }
  return Ok{};
}

struct Payment {
  std::string_view status = "paid";
  double change = 0;
  double receivable_amount = 0;
};

// Sums of stored money within this of each other are equal.
constexpr double kMoneySpeck = 1e-6;

// The sale's returns keep what they gave back, so the new total must hold it; a credit sale's
// receivable falls to the total less its returns, and must still hold what is kept (down payment
// and payments less the cash its returns refunded: the receivable's paid amount).
Result<Payment> payment_for(db::Connection& conn, std::string_view sale_id, const StoredSale& sale,
                            double total) {
  Payment out;
  if (sale.has_returns && total < sale.returned - kMoneySpeck) {
    return bad_request("Total baru (" + format_shortest(total) +
                       ") tidak boleh kurang dari total retur (" + format_shortest(sale.returned) +
                       ")");
  }
  if (!sale.credit) {
    if (sale.paid_amount < total - kShortPaidTolerance) {
      return bad_request(std::string(kShortPaidText));
    }
    out.change = std::max(sale.paid_amount - total, 0.0);
    return out;
  }
  auto paid = read_real(conn, kReceivablePaidSql, sale_id);
  if (!paid) {
    if (paid.error().status == 404) return bad_request("Piutang penjualan tidak ditemukan");
    return std::move(paid).error();
  }
  const std::string kept = format_shortest(*paid);
  if (!sale.has_returns && *paid > total) {
    return bad_request("Total baru (" + format_shortest(total) +
                       ") tidak boleh kurang dari jumlah sudah dibayar (" + kept + ")");
  }
  const double owed = std::max(total - sale.returned, 0.0);
  if (sale.has_returns && *paid > owed + kMoneySpeck) {
    return bad_request("Total baru (" + format_shortest(total) + ") dikurangi retur (" +
                       format_shortest(sale.returned) +
                       ") tidak boleh kurang dari jumlah sudah dibayar (" + kept + ")");
  }
  out.receivable_amount = owed;
  out.status = debt_status(*paid, owed);
  return out;
}

// New lines and/or a new discount: totals, payment, lines, then the totals written.
Status change_amounts(db::Connection& conn, std::string_view sale_id, std::string_view user_id,
                      const StoredSale& sale, const UpdateSaleReq& req) {
  std::optional<PricedCart> cart;
  double subtotal = 0;
  if (req.items) {
    if (req.items->empty()) return bad_request("Minimal 1 item");
    auto priced = price_cart(conn, *req.items);
    if (!priced) return std::move(priced).error();
    cart = std::move(priced).value();
    subtotal = cart->subtotal;
  } else {
    auto stored = read_real(conn, kStoredSubtotalSql, sale_id);
    if (!stored) return std::move(stored).error();
    subtotal = *stored;
  }
  if (!numbers::absent_or(req.discount, numbers::signed_money_ok)) {
    return bad_request(std::string(kBadDiscountText));
  }
  const double discount = req.discount.value_or(sale.discount);
  auto tax = load_tax_settings(conn);
  if (!tax) return std::move(tax).error();
  auto summed = sale_totals(subtotal, discount, *tax);
  if (!summed) return std::move(summed).error();
  const SaleTotals& totals = *summed;
  auto payment = payment_for(conn, sale_id, sale, totals.total);
  if (!payment) return std::move(payment).error();

  if (cart) {
    // The old lines go back first, so their stock counts for the new ones; deleting them is
    // refused by the foreign key while a sale return names one.
    KV_TRY(release_sale_lines(conn, sale_id, user_id));
    KV_TRY(run(conn, kDeleteLinesSql, sale_id));
    KV_TRY(write_new_lines(conn, sale_id, user_id, *cart));
  }
  KV_TRY(run(conn, kWriteTotalsSql, subtotal, discount, totals.tax, totals.total, payment->status,
             payment->change, sale_id));
  if (!sale.credit) return Ok{};
  return run(conn, kWriteReceivableSql, payment->receivable_amount, payment->status, sale_id);
}

Status change_customer(db::Connection& conn, std::string_view sale_id, const StoredSale& sale,
                       const std::string& customer_id) {
  if (customer_id.empty()) {
    if (sale.credit) return bad_request("Pelanggan wajib untuk penjualan kredit");
    return run(conn, kClearCustomerSql, sale_id);
  }
  auto stmt = conn.query(kCustomerExistsSql, customer_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return bad_request("Pelanggan tidak ditemukan");
  KV_TRY(run(conn, kSetCustomerSql, customer_id, sale_id));
  return run(conn, kSetReceivableCustomerSql, customer_id, sale_id);
}

Status change_due_date(db::Connection& conn, std::string_view sale_id, const StoredSale& sale,
                       const std::string& due_date) {
  if (!sale.credit) return bad_request("Jatuh tempo hanya untuk penjualan kredit");
  if (!is_calendar_date(due_date)) return bad_request("Jatuh tempo tidak valid");
  auto changed = conn.execute(kSetDueDateSql, due_date, sale_id);
  if (!changed) return std::move(changed).error();
  if (*changed == 0) return bad_request("Piutang penjualan tidak ditemukan");
  return Ok{};
}

}  // namespace

Result<json::Value> update_sale(db::Connection& conn, std::string_view user_id,
                                std::string_view sale_id, const UpdateSaleReq& req) {
  if (!req.customer_id && !req.due_date && !req.items && !req.discount) {
    return bad_request("Tidak ada data untuk diubah");
  }
  {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    auto sale = read_sale(conn, sale_id);
    if (!sale) return std::move(sale).error();
    if (req.items || req.discount) KV_TRY(change_amounts(conn, sale_id, user_id, *sale, req));
    if (req.customer_id) KV_TRY(change_customer(conn, sale_id, *sale, *req.customer_id));
    if (req.due_date) KV_TRY(change_due_date(conn, sale_id, *sale, *req.due_date));
    KV_TRY(tx->commit());
  }
  return load_sale_detail(conn, sale_id);
}

}  // namespace kv::sales
