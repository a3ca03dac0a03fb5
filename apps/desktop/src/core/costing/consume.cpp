/*
 * Takes stock out of a product's cost layers and answers what they hold or would cost.
 * consume_oldest_first lowers the layers and returns the slices; write_cost_rows records them for
 * an owner. consume_fifo_for_sale_item chains the two with the shortfall check between them, while
 * layer_stock and estimate_cost only read.
 */
#include <algorithm>

#include "core/costing/costing.hpp"
#include "core/costing/layer_walk.hpp"
#include "core/util/number.hpp"

namespace kv::costing {

using detail::with_status;

namespace {

// SUM over all layers, read as open plus negative ones so that the partial indexes skip the
// exhausted layers a long history leaves.
constexpr std::string_view kLayerStockSql =
    "SELECT COALESCE((SELECT SUM(qty_remaining) FROM inventory_layers "
    "WHERE product_id = ?1 AND qty_remaining > 0), 0.0) + "
    "COALESCE((SELECT SUM(qty_remaining) FROM inventory_layers "
    "WHERE product_id = ?1 AND qty_remaining < 0), 0.0)";

}  // namespace

Result<Consumption> consume_oldest_first(db::Connection& conn, std::string_view product_id,
                                         double qty_base) {
  Consumption out;
  // Written as a negation so that NaN is turned away along with zero and negative amounts.
  if (!(qty_base > 0)) return out;
  auto layers = detail::open_layers_oldest_first(conn, product_id);
  if (!layers) return std::move(layers).error();
  // Starts at the full amount and is counted down by the walk, so what remains afterwards is the
  // shortfall.
  out.rest = qty_base;
  KV_TRY(detail::take_from(conn, *layers, out));
  return out;
}

Status write_cost_rows(db::Connection& conn, CostTable table, std::string_view owner_id,
                       const std::vector<Slice>& slices) {
  for (const Slice& slice : slices) {
    KV_TRY(detail::insert_cost_row(conn, table, owner_id, slice.layer_id, slice.qty_base,
                                   slice.unit_cost));
  }
  return Ok{};
}

std::string usage_shortfall_text(double rest) {
  return "Stok layer tidak cukup untuk pemakaian (kurang " + format_fixed(rest, 4) + ")";
}

Status consume_fifo_for_sale_item(db::Connection& conn, std::string_view product_id,
                                  std::string_view sale_item_id, double qty_base,
                                  const std::function<std::string(double held)>& short_text) {
  auto taken = with_status(consume_oldest_first(conn, product_id, qty_base), 400);
  if (!taken) return std::move(taken).error();
  // Held is the amount asked for less the rest: with 10 wanted and 4 missing, the text is given 6.
  if (taken->short_of_stock()) return bad_request(short_text(qty_base - taken->rest));
  return with_status(write_cost_rows(conn, CostTable::sale_item, sale_item_id, taken->slices), 400);
}

Result<double> layer_stock(db::Connection& conn, std::string_view product_id) {
  return detail::real_or_zero(conn, kLayerStockSql, product_id);
}

// Mirrors the consuming walk without lowering a layer. For 8 units over layers of 5 at 100 and 10
// at 120 it adds 500 and 360, giving 860.
Result<double> estimate_cost(db::Connection& conn, std::string_view product_id, double qty_base) {
  if (!(qty_base > 0)) return 0.0;
  auto layers = detail::open_layers_oldest_first(conn, product_id);
  if (!layers) return std::move(layers).error();
  double rest = qty_base;
  double total = 0;
  for (const auto& layer : *layers) {
    if (rest <= 0) break;
    double take = std::min(rest, layer.qty_remaining);
    total += take * layer.unit_cost;
    rest -= take;
  }
  return total;
}

}  // namespace kv::costing
