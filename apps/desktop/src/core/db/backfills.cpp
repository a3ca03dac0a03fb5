/*
 * Brings stored rows up to what later code expects: missing prices and tax rates, cash refunds,
 * expense categories and opening layers. The work is done inside SQL, with WHERE conditions
 * choosing the rows that still need it. Only ensure_fixed_expense_category takes two steps,
 * looking for the name before it inserts.
 */
#include "core/db/backfills.hpp"

#include <string>

#include "core/util/uuid.hpp"

namespace kv::db {

// Only the selling price decides which units are chosen, but both prices are overwritten. If the
// product has no selling price either, the unit stays NULL and is chosen again next time.
Status backfill_base_unit_prices(Connection& conn) {
  auto done = conn.execute(
      "UPDATE product_units SET "
      "price_sell = (SELECT price_sell FROM products WHERE products.id = "
      "product_units.product_id), "
      "price_buy = (SELECT price_buy_base FROM products WHERE products.id = "
      "product_units.product_id) "
      "WHERE is_base = 1 AND price_sell IS NULL");
  if (!done) return std::move(done).error();
  return Ok{};
}

// The shared expression refers to the sale as `s`, so the update must use that alias.
Status backfill_sale_tax_rates(Connection& conn) {
  auto done = conn.execute("UPDATE sales AS s SET tax_rate = " + std::string(kSaleTaxRateSql) +
                           " WHERE s.tax_rate IS NULL");
  if (!done) return std::move(done).error();
  return Ok{};
}

// Picks rates that are not a multiple of 0.5 yet equal the raw ratio within a relative 1e-9, so
// other rates stay as they are. Tax 33 on 333 was stored as about 9.9099; 10 % of 333 rounds to
// 33, so the rate becomes 10. Where neither a whole nor a half rate fits, the ratio is written
// back.
Status rerate_ratio_tax_rates(Connection& conn) {
  auto done = conn.execute(
      "UPDATE sales AS s SET tax_rate = " KV_SALE_NEAT_RATE
      " WHERE s.tax_rate IS NOT NULL AND "
      "typeof(s.tax_amount) IN ('integer', 'real') AND s.tax_amount > 0 AND s.subtotal - "
      "s.discount > 0 AND s.tax_rate <> round(s.tax_rate * 2) / 2.0 AND ABS(s.tax_rate "
      "- " KV_SALE_TAX_RATIO ") < 1e-9 * MAX(1, s.tax_rate)");
  if (!done) return std::move(done).error();
  return Ok{};
}

// IS NOT also accepts a sale whose payment method is NULL, where <> would leave it out.
Status backfill_cash_sale_refunds(Connection& conn) {
  auto done = conn.execute(
      "UPDATE sale_returns SET cash_refund = total WHERE refund_method = 'tunai' AND "
      "cash_refund = 0 AND total > 0 AND EXISTS (SELECT 1 FROM sales s WHERE s.id = "
      "sale_returns.sale_id AND s.payment_method IS NOT 'kredit')");
  if (!done) return std::move(done).error();
  return Ok{};
}

// The method is tested on the purchase, not on the return, and a NULL method does not match.
Status backfill_cash_purchase_refunds(Connection& conn) {
  auto done = conn.execute(
      "UPDATE purchase_returns SET cash_refund = total WHERE cash_refund = 0 AND total > 0 AND "
      "EXISTS (SELECT 1 FROM purchases p WHERE p.id = purchase_returns.purchase_id AND "
      "p.payment_method = 'tunai')");
  if (!done) return std::move(done).error();
  return Ok{};
}

// An inactive category of that name counts as present and is not switched on again.
Status ensure_fixed_expense_category(Connection& conn, const char* name) {
  auto found = conn.query("SELECT id FROM expense_categories WHERE name = ? LIMIT 1", name);
  if (!found) return std::move(found).error();
  auto row = found->step();
  if (!row) return std::move(row).error();
  if (*row) return Ok{};
  auto inserted = conn.execute(
      "INSERT INTO expense_categories (id, name, is_active) VALUES (?, ?, 1)", new_uuid(), name);
  if (!inserted) return std::move(inserted).error();
  return Ok{};
}

// Any layer blocks the insert, even an exhausted one, so this does not top up a product whose
// layers fall short of its stock. kv_uuid() is not built into SQLite and must be registered on the
// connection first.
Status create_opening_layers(Connection& conn) {
  auto done = conn.execute(
      "INSERT INTO inventory_layers "
      "(id, product_id, source_type, source_id, unit_cost, qty_initial, qty_remaining) "
      "SELECT kv_uuid(), p.id, 'opening', NULL, COALESCE(p.price_buy_base, 0), p.stock_base, "
      "p.stock_base FROM products p "
      "WHERE p.product_type = 'barang' AND COALESCE(p.stock_base, 0) > 0 "
      "AND NOT EXISTS (SELECT 1 FROM inventory_layers l WHERE l.product_id = p.id)");
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::db
