/*
 * Costs the two kinds of return. A sale return puts stock back into the layers the sale took it
 * from, in proportion to each slice, or into a new layer when the sale has no slices. A purchase
 * return takes stock out, first from the purchase item's own layer and then from the product's
 * other open layers, newest first. Both record what they moved as cost rows. A shortfall is found
 * only after layers and cost rows were written, so callers need a transaction they can roll back
 * on error.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/costing/layer_walk.hpp"
#include "core/util/number.hpp"

namespace kv::costing {

using detail::with_status;

namespace {

constexpr std::string_view kSoldQtySql = "SELECT qty_base FROM sale_items WHERE id = ?";
// The slices come in a fixed order; the returned fraction is the same for each, so the order
// only decides which slice a rounding excess trims.
constexpr std::string_view kSoldSlicesSql =
    "SELECT layer_id, qty_base, unit_cost FROM sale_item_costs WHERE sale_item_id = ? "
    "ORDER BY id DESC";
constexpr std::string_view kSoldProductSql = "SELECT product_id FROM sale_items WHERE id = ?";
constexpr std::string_view kBuyingPriceSql = "SELECT price_buy_base FROM products WHERE id = ?";
constexpr std::string_view kGiveBackSql =
    "UPDATE inventory_layers SET qty_remaining = qty_remaining + ? WHERE id = ?";

// Restricted to layers with stock left, so an exhausted own layer gives an empty list and the
// whole quantity comes from the others.
constexpr std::string_view kOwnOpenLayerSql =
    "SELECT id, qty_remaining, unit_cost FROM inventory_layers "
    "WHERE source_type = 'purchase' AND source_id = ? AND qty_remaining > 0 "
    "ORDER BY rowid LIMIT 1";
// The reverse of the order in open_layers_oldest_first: stock going back to a supplier comes from
// the latest layers, leaving older ones in place. rowid settles equal times.
constexpr std::string_view kOpenLayersNewestFirstSql =
    "SELECT id, qty_remaining, unit_cost FROM inventory_layers "
    "WHERE product_id = ? AND qty_remaining > 0 ORDER BY created_at DESC, rowid DESC";

// Reads everything before returning, so the caller can update layers without a statement still
// open on the sale's cost rows.
Result<std::vector<Slice>> sold_slices(db::Connection& conn, std::string_view sale_item_id) {
  auto stmt = conn.query(kSoldSlicesSql, sale_item_id);
  if (!stmt) return std::move(stmt).error();
  std::vector<Slice> slices;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    Slice slice{stmt->col_text(0), stmt->col_double(1), stmt->col_double(2), 0};
    slice.subtotal_cost = slice.qty_base * slice.unit_cost;
    slices.push_back(std::move(slice));
  }
  return slices;
}

// A returned line whose sale recorded no slices comes back as a layer of its own at the
// product's buying price.
Status open_return_layer(db::Connection& conn, std::string_view sale_item_id,
                         std::string_view sale_return_item_id, double qty_base) {
  // Declared outside the block so that it outlives the statement it is read from; each lookup
  // closes before the next begins.
  std::string product_id;
  {
    auto stmt = conn.query(kSoldProductSql, sale_item_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // A missing sale item or product is an error, not a zero cost: without a product the new layer
    // would have no owner.
    if (!*row) return internal_error(std::string(db::kNoRowsText));
    product_id = stmt->col_text(0);
  }
  double cost = 0;
  {
    auto stmt = conn.query(kBuyingPriceSql, product_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return internal_error(std::string(db::kNoRowsText));
    // A product without a buying price yields a layer at cost 0 instead of a failure.
    cost = stmt->col_opt_double(0).value_or(0.0);
  }
  // The layer comes first because the cost row stores its id. That row lets
  // undo_sale_return_item_costs treat this return like any other.
  auto layer =
      add_layer(conn, product_id, LayerSource::sale_return, sale_return_item_id, cost, qty_base);
  if (!layer) return std::move(layer).error();
  return detail::insert_cost_row(conn, CostTable::sale_return_item, sale_return_item_id, *layer,
                                 qty_base, cost);
}

// Each cost row keeps the unit cost of the original slice, so the returned goods carry the cost at
// which they were sold, not the current buying price.
Status return_to_sold_layers(db::Connection& conn, std::string_view sale_item_id,
                             std::string_view sale_return_item_id, double qty_base) {
  auto sold = detail::real_or_zero(conn, kSoldQtySql, sale_item_id);
  if (!sold) return std::move(sold).error();
  auto slices = sold_slices(conn, sale_item_id);
  if (!slices) return std::move(slices).error();
  if (slices->empty()) return open_return_layer(conn, sale_item_id, sale_return_item_id, qty_base);

  // Of 10 sold as slices of 6 and 4, returning 5 gives a ratio of 0.5, so 3 and 2 go back. If the
  // sold quantity is 0 or its row is missing, the ratio is 1 and the slices are used whole, in
  // order, until the return is covered.
  double ratio = *sold > 0 ? qty_base / *sold : 1.0;
  double rest = qty_base;
  for (const Slice& slice : *slices) {
    if (rest <= 0) break;
    // Capped by what is left, so rounding in the products cannot give back more than qty_base in
    // total.
    double give = std::min(rest, slice.qty_base * ratio);
    if (give <= 0) continue;
    // Into the layer the stock was sold from, whatever it holds now.
    KV_TRY(detail::run(conn, kGiveBackSql, give, slice.layer_id));
    KV_TRY(detail::insert_cost_row(conn, CostTable::sale_return_item, sale_return_item_id,
                                   slice.layer_id, give, slice.unit_cost));
    rest -= give;
  }
  // Left over when the slices add up to less than the sold quantity: with 10 sold but a single
  // slice of 6, returning 5 gives back 3 and leaves 2. Differences within the tolerance are
  // accepted as rounding.
  if (rest > kShortfallTolerance)
    return bad_request("Gagal mengembalikan stok retur ke layer FIFO");
  return Ok{};
}

// Returning 5 when the own layer holds 3 takes those 3, then 2 from the newest other open layer.
// One Consumption runs through both passes, so the second starts from the rest of the first and
// the slices end up in one list.
Status take_for_purchase_return(db::Connection& conn, std::string_view purchase_item_id,
                                std::string_view product_id,
                                std::string_view purchase_return_item_id, double qty_base) {
  Consumption taken;
  taken.rest = qty_base;
  auto own = detail::read_layers(conn, kOwnOpenLayerSql, purchase_item_id);
  if (!own) return std::move(own).error();
  KV_TRY(detail::take_from(conn, *own, taken));
  if (taken.rest > 0) {
    // The own layer, if emptied above, is no longer open and not read again.
    auto others = detail::read_layers(conn, kOpenLayersNewestFirstSql, product_id);
    if (!others) return std::move(others).error();
    KV_TRY(detail::take_from(conn, *others, taken));
  }
  // Each slice is stored at its own layer's unit cost, so one return can have several rows at
  // different costs.
  for (const Slice& slice : taken.slices) {
    KV_TRY(insert_purchase_return_item_cost(conn, purchase_return_item_id, slice.layer_id,
                                            slice.qty_base, slice.unit_cost));
  }
  // Tested after both passes, when no open layer of the product is left to draw on; the message
  // reports the uncovered quantity.
  if (taken.short_of_stock()) {
    return bad_request("Stok layer tidak cukup untuk retur pembelian (kurang " +
                       format_fixed(taken.rest, 4) + ")");
  }
  return Ok{};
}

}  // namespace

Status return_sale_item_to_layers(db::Connection& conn, std::string_view sale_item_id,
                                  std::string_view sale_return_item_id, double qty_base) {
  // Zero, negative and NaN quantities succeed without writing anything. Past this test any failure
  // gets status 400, including the internal errors raised for missing rows.
  if (!(qty_base > 0)) return Ok{};
  return with_status(return_to_sold_layers(conn, sale_item_id, sale_return_item_id, qty_base), 400);
}

Status consume_layers_for_purchase_return(db::Connection& conn, std::string_view purchase_item_id,
                                          std::string_view product_id,
                                          std::string_view purchase_return_item_id,
                                          double qty_base) {
  if (!(qty_base > 0)) return Ok{};
  return with_status(take_for_purchase_return(conn, purchase_item_id, product_id,
                                              purchase_return_item_id, qty_base),
                     400);
}

Status insert_purchase_return_item_cost(db::Connection& conn,
                                        std::string_view purchase_return_item_id,
                                        std::string_view layer_id, double qty_base,
                                        double unit_cost) {
  return detail::insert_cost_row(conn, CostTable::purchase_return_item, purchase_return_item_id,
                                 layer_id, qty_base, unit_cost);
}

}  // namespace kv::costing
