/*
 * Checks a product's category and numbers, then writes the rows that hang off it: price tiers and
 * a first cost layer. The number check needs no connection, so it can run before a transaction
 * opens. The other functions use the caller's connection and undo nothing themselves, so a tier
 * refused midway leaves the earlier tiers inserted until the caller rolls back. The cost layer is
 * built from the stored product row, which must therefore be written first.
 */
#include "core/catalogue/product_parts.hpp"

#include <cstdint>

#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::catalogue {

Result<std::optional<std::string>> ensure_category_active(
    db::Connection& conn, const std::optional<std::string>& requested_id,
    const std::optional<std::string>& current_id) {
  if (!requested_id || requested_id->empty()) return std::optional<std::string>{};
  auto stmt = conn.query("SELECT id, is_active FROM categories WHERE id = ?", *requested_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // An id that matches no category is not an error: the product is stored without one.
  if (!*row) return std::optional<std::string>{};
  std::string id = stmt->col_text(0);
  if (stmt->col_int(1) != 0) return std::optional<std::string>(id);
  // Lets a product stay in a category that was switched off after it was assigned, so its other
  // fields can still be edited.
  if (current_id && *current_id == id) return std::optional<std::string>(id);
  return bad_request(kInactiveCategoryText);
}

Status check_product_numbers(const ProductInput& input) {
  if (!numbers::absent_or(input.price_buy_base, numbers::money_ok)) {
    return bad_request(kBadBuyPriceText);
  }
  if (!numbers::absent_or(input.price_sell, numbers::money_ok)) {
    return bad_request(kBadSellPriceText);
  }
  if (!numbers::absent_or(input.stock_base, numbers::stock_figure_ok)) {
    return bad_request(kBadStockText);
  }
  if (!numbers::absent_or(input.min_stock_base, numbers::stock_figure_ok)) {
    return bad_request(kBadMinStockText);
  }
  return Ok{};
}

Status insert_price_tiers(db::Connection& conn, const std::string& product_id,
                          const std::vector<TierInput>& tiers) {
  std::int64_t position = 0;
  for (const TierInput& tier : tiers) {
    // Written so that NaN is skipped too.
    if (!(tier.price_per_base_unit > 0)) continue;
    if (!numbers::money_ok(tier.price_per_base_unit)) return bad_request(kBadSellPriceText);
    if (!numbers::stock_figure_ok(tier.min_qty) ||
        !numbers::absent_or(tier.max_qty, numbers::stock_figure_ok)) {
      return bad_request(kBadTierQtyText);
    }
    std::optional<std::string> label = tier.label;
    if (label && label->empty()) label.reset();
    auto done = conn.execute(
        "INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, "
        "sort_order) VALUES (?, ?, ?, ?, ?, ?, ?)",
        new_uuid(), product_id, tier.min_qty, tier.max_qty, tier.price_per_base_unit, label,
        tier.sort_order.value_or(position));
    if (!done) return std::move(done).error();
    // Skipped tiers do not advance the count: prices 0, 500 and 400 without sort_order store 500
    // at 0 and 400 at 1.
    ++position;
  }
  return Ok{};
}

Status give_opening_layer(db::Connection& conn, const std::string& product_id) {
  // Any existing layer blocks the insert, even one with nothing remaining, so a repeated call adds
  // no stock. A missing buy price costs the layer at 0.
  auto done = conn.execute(
      "INSERT INTO inventory_layers "
      "(id, product_id, source_type, source_id, unit_cost, qty_initial, qty_remaining) "
      "SELECT kv_uuid(), p.id, 'opening', NULL, COALESCE(p.price_buy_base, 0), p.stock_base, "
      "p.stock_base FROM products p "
      "WHERE p.id = ? AND p.product_type = 'barang' AND COALESCE(p.stock_base, 0) > 0 "
      "AND NOT EXISTS (SELECT 1 FROM inventory_layers l WHERE l.product_id = p.id)",
      product_id);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::catalogue
