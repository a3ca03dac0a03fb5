#include "core/db/backfills.hpp"

#include <string>

#include "core/util/uuid.hpp"

namespace kv::db {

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

Status backfill_sale_tax_rates(Connection& conn) {
  auto done = conn.execute("UPDATE sales AS s SET tax_rate = " + std::string(kSaleTaxRateSql) +
                           " WHERE s.tax_rate IS NULL");
  if (!done) return std::move(done).error();
  return Ok{};
}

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
