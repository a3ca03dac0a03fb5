/*
 * Updates one product together with its units, price tiers and opening cost layer in a single
 * transaction. The number check runs first, before the transaction opens. Inside it, the category
 * and stock figure are settled, the product row is written, and the stored product type then
 * decides which dependent rows follow. The check on codes comes last because it has to see the
 * units as they were finally saved.
 */
#include "core/catalogue/product_update.hpp"

#include <cmath>
#include <optional>

#include "core/catalogue/code_holders.hpp"
#include "core/catalogue/product_parts.hpp"
#include "core/catalogue/product_units.hpp"
#include "core/catalogue/text_rules.hpp"
#include "core/catalogue/unit_merge.hpp"
#include "core/costing/costing.hpp"
#include "core/db/transaction.hpp"

namespace kv::catalogue {

namespace {

// None when the product does not exist; the empty text when it has no category.
Result<std::optional<std::string>> current_category(db::Connection& conn, const std::string& id) {
  auto stmt = conn.query("SELECT category_id FROM products WHERE id = ?", id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->col_opt_text(0).value_or(""));
}

// A missing row is an error here, unlike in current_category, because callers need a type to go
// on.
Result<std::string> stored_type(db::Connection& conn, const std::string& id) {
  auto stmt = conn.query("SELECT product_type FROM products WHERE id = ?", id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return internal_error(std::string(db::kNoRowsText));
  return stmt->col_text(0);
}

// Replaces the tiers as a whole: the new rows get new ids, and an empty list leaves the product
// with none.
Status replace_price_tiers(db::Connection& conn, const std::string& id,
                           const std::vector<TierInput>& tiers) {
  auto cleared = conn.execute("DELETE FROM price_tiers WHERE product_id = ?", id);
  if (!cleared) return std::move(cleared).error();
  return insert_price_tiers(conn, id, tiers);
}

Status write_update(db::Connection& conn, const std::string& id, const ProductInput& input) {
  auto current = current_category(conn, id);
  if (!current) return std::move(current).error();
  auto category = ensure_category_active(conn, input.category_id, *current);
  if (!category) return std::move(category).error();

  auto code = trim_to_option(input.sku);

  // Stock moves through documents and corrections: a body without stock_base keeps it, and
  // goods take only the figure their layers already hold (the layers' own sum, not the figure
  // sent within the tolerance of it).
  std::optional<double> stock_base = input.stock_base;
  // Skipped for an unknown product, which has no type to read. Types other than "barang" have no
  // layers compared and store the figure as sent.
  if (input.stock_base && *current) {
    auto type = stored_type(conn, id);
    if (!type) return std::move(type).error();
    if (*type == "barang") {
      auto layers = costing::layer_stock(conn, id);
      if (!layers) return std::move(layers).error();
      // The absolute difference refuses a figure that is too high as well as one that is too low:
      // with layers summing to 10, neither 3 nor 50 can be slipped in through an edit.
      if (std::fabs(*input.stock_base - *layers) > costing::kShortfallTolerance) {
        return bad_request(kStockThroughCorrectionText);
      }
      stock_base = *layers;
    }
  }
  // Only stock_base falls back to its stored value. The other columns take what the body holds, so
  // a price left out is cleared.
  auto updated = conn.execute(
      "UPDATE products SET name = ?, sku = ?, base_unit_name = ?, price_buy_base = ?, "
      "price_sell = ?, stock_base = COALESCE(?, stock_base), min_stock_base = ?, "
      "category_id = ?, updated_at = datetime('now') WHERE id = ?",
      input.name, code, input.base_unit_name, input.price_buy_base, input.price_sell, stock_base,
      input.min_stock_base, *category, id);
  if (!updated) return std::move(updated).error();

  // The type comes from the stored row, not from the body. For an unknown id the UPDATE above
  // changes no row without failing, and this read is what ends the call with an error.
  auto type = stored_type(conn, id);
  if (!type) return std::move(type).error();
  if (*type == "jasa") {
    KV_TRY(save_service_base_unit(conn, id, input.base_unit_name, input.price_sell));
  } else if (*type == "barang") {
    // Goes before the unit save, so that the sent units are matched against the merged list.
    auto merged = merge_duplicate_units(conn, id);
    if (!merged) return std::move(merged).error();
    if (input.units) {
      KV_TRY(save_product_units(conn, id, *input.units, input.price_sell, input.price_buy_base));
    }
    // An absent list leaves the stored tiers alone, while an empty one clears them.
    if (input.tiers) KV_TRY(replace_price_tiers(conn, id, *input.tiers));
    // Has to follow the UPDATE, since the layer copies its cost and quantity from the product row.
    KV_TRY(give_opening_layer(conn, id));
  }
  // The units a save leaves as they were keep their barcodes, shared or not.
  return check_codes_held_once(conn, id, *type == "barang" && input.units.has_value());
}

}  // namespace

Status update_product(db::Pool& pool, const std::string& id, const ProductInput& input) {
  KV_TRY(check_product_numbers(input));
  return db::in_transaction(pool,
                            [&](db::Connection& conn) { return write_update(conn, id, input); });
}

}  // namespace kv::catalogue
