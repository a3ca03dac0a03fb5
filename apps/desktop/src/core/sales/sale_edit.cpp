#include "core/sales/sale_edit.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/db/backfills.hpp"
#include "core/db/transaction.hpp"
#include "core/sales/cart_lines.hpp"
#include "core/sales/pricing.hpp"
#include "core/sales/sale_detail.hpp"
#include "core/util/dates.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"

namespace kv::sales {

namespace {

const std::string kSaleSql =
    "SELECT s.payment_method, s.paid_amount, s.discount, "
    "EXISTS (SELECT 1 FROM sale_returns WHERE sale_id = s.id), " +
    std::string(db::kSaleTaxRateSql) + " FROM sales s WHERE s.id = ?";
constexpr std::string_view kStoredSubtotalSql =
    "SELECT COALESCE(SUM(subtotal), 0.0) FROM sale_items WHERE sale_id = ?";
// A line's unit as the request may name it: "" for the product's base unit, whether the line
// was sold naming it or not.
constexpr std::string_view kStoredLinesSql =
    "SELECT si.product_id, CASE WHEN si.unit_id IS NULL OR EXISTS (SELECT 1 FROM product_units u "
    "WHERE u.id = si.unit_id AND u.product_id = si.product_id AND u.is_base = 1) THEN '' ELSE "
    "si.unit_id END, si.qty, si.discount, si.unit_price, si.subtotal FROM sale_items si "
    "WHERE si.sale_id = ?";
constexpr std::string_view kIsBaseUnitSql =
    "SELECT EXISTS (SELECT 1 FROM product_units WHERE id = ? AND product_id = ? AND is_base = 1)";
constexpr std::string_view kReceivableSql =
    "SELECT paid_amount, amount FROM receivables WHERE sale_id = ?";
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
  double tax_rate = 0;  // the rate it was made with, 0 without tax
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
};

// Sums of stored money within this of each other are equal.
constexpr double kMoneySpeck = 1e-6;

bool same_money(double a, double b) {
  return std::fabs(a - b) <= kMoneySpeck;
}

bool same_qty(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// A credit sale may not owe less than its receivable already holds. A receivable an older
// version left paid above its amount keeps that; a total that does not lower the amount only
// brings it nearer.
Result<Payment> payment_for(db::Connection& conn, std::string_view sale_id, const StoredSale& sale,
                            double total) {
  Payment out;
  if (!sale.credit) {
    if (sale.paid_amount < total - kShortPaidTolerance) {
      return bad_request(std::string(kShortPaidText));
    }
    out.change = std::max(sale.paid_amount - total, 0.0);
    return out;
  }
  auto stmt = conn.query(kReceivableSql, sale_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return bad_request("Piutang penjualan tidak ditemukan");
  const double paid = stmt->col_double(0);
  const double amount = stmt->col_double(1);
  if (paid > total && total < amount) {
    return bad_request("Total baru (" + format_shortest(total) +
                       ") tidak boleh kurang dari jumlah sudah dibayar (" + format_shortest(paid) +
                       ")");
  }
  out.status = debt_status(paid, total);
  return out;
}

// The unit a priced line names, "" for the product's base unit.
Result<std::string> unit_named(db::Connection& conn, const CartLine& line) {
  if (!line.priced.unit_id) return std::string();
  auto base = conn.query_int(kIsBaseUnitSql, *line.priced.unit_id, line.input->product_id);
  if (!base) return std::move(base).error();
  return *base == 1 ? std::string() : *line.priced.unit_id;
}

// The stored lines as the request would send them again: product, unit ("" for the base), qty,
// discount, and the price and subtotal they were sold at.
struct StoredLine {
  std::string product_id, unit_id;
  double qty, discount, unit_price, subtotal;
};

// Whether the request's lines, priced now, are the stored ones (in any order).
Result<bool> same_lines(db::Connection& conn, std::string_view sale_id,
                        const std::vector<CartItemInput>& items) {
  std::vector<StoredLine> stored;
  {
    auto stmt = conn.query(kStoredLinesSql, sale_id);
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      stored.push_back({stmt->col_text(0), stmt->col_text(1), stmt->col_double(2),
                        stmt->col_double(3), stmt->col_double(4), stmt->col_double(5)});
    }
  }
  if (items.size() != stored.size()) return false;
  auto cart = price_cart(conn, items);
  // Lines that do not price are not the lines that were sold.
  if (!cart) return false;
  std::vector<bool> taken(stored.size(), false);
  for (const CartLine& line : cart->lines) {
    auto unit = unit_named(conn, line);
    if (!unit) return std::move(unit).error();
    bool found = false;
    for (std::size_t i = 0; i < stored.size() && !found; ++i) {
      const StoredLine& old = stored[i];
      found = !taken[i] && old.product_id == line.input->product_id && old.unit_id == *unit &&
              same_qty(old.qty, line.input->qty) && same_money(old.discount, line.discount) &&
              same_money(old.unit_price, line.priced.unit_price) &&
              same_money(old.subtotal, line.subtotal);
      if (found) taken[i] = true;
    }
    if (!found) return false;
  }
  return true;
}

// A sale with returns keeps the lines and discount its returns were valued from: an edit may
// send them again, and then moves no money.
Status check_kept_for_returns(db::Connection& conn, std::string_view sale_id,
                              const StoredSale& sale, const UpdateSaleReq& req) {
  bool kept = !req.discount || same_money(*req.discount, sale.discount);
  if (kept && req.items) {
    auto same = same_lines(conn, sale_id, *req.items);
    if (!same) return std::move(same).error();
    kept = *same;
  }
  if (!kept) return bad_request(std::string(kReturnedSaleText));
  return Ok{};
}

// New lines and/or a new discount: totals at the sale's own tax rate, payment, lines, then the
// totals written.
Status change_amounts(db::Connection& conn, std::string_view sale_id, std::string_view user_id,
                      const StoredSale& sale, const UpdateSaleReq& req) {
  std::optional<PricedCart> cart;
  double subtotal = 0;
  if (req.items) {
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
  auto summed = sale_totals(subtotal, discount, sale_tax(sale.tax_rate));
  if (!summed) return std::move(summed).error();
  const SaleTotals& totals = *summed;
  auto payment = payment_for(conn, sale_id, sale, totals.total);
  if (!payment) return std::move(payment).error();

  if (cart) {
    // The old lines go back first, so their stock counts for the new ones.
    KV_TRY(release_sale_lines(conn, sale_id, user_id));
    KV_TRY(run(conn, kDeleteLinesSql, sale_id));
    KV_TRY(write_new_lines(conn, sale_id, user_id, *cart));
  }
  KV_TRY(run(conn, kWriteTotalsSql, subtotal, discount, totals.tax, totals.total, payment->status,
             payment->change, sale_id));
  if (!sale.credit) return Ok{};
  return run(conn, kWriteReceivableSql, totals.total, payment->status, sale_id);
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
    if (req.items && req.items->empty()) return bad_request("Minimal 1 item");
    if ((req.items || req.discount) && sale->has_returns) {
      KV_TRY(check_kept_for_returns(conn, sale_id, *sale, req));
    } else if (req.items || req.discount) {
      KV_TRY(change_amounts(conn, sale_id, user_id, *sale, req));
    }
    if (req.customer_id) KV_TRY(change_customer(conn, sale_id, *sale, *req.customer_id));
    if (req.due_date) KV_TRY(change_due_date(conn, sale_id, *sale, *req.due_date));
    KV_TRY(tx->commit());
  }
  return load_sale_detail(conn, sale_id);
}

}  // namespace kv::sales
