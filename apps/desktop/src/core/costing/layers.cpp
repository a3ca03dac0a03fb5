/*
 * Creates the layers that hold stock at a cost, and removes them when their purchase item or
 * adjustment is undone. A layer starts with its remaining quantity equal to its initial one, and
 * that equality is later the test for whether it may be deleted: once part of it is used, removal
 * is refused. The public removal functions wrap the internal ones and give any failure status 400,
 * database errors included.
 */
#include <cmath>
#include <optional>

#include "core/costing/costing.hpp"
#include "core/costing/layer_walk.hpp"
#include "core/util/number.hpp"
#include "core/util/uuid.hpp"

namespace kv::costing {

using detail::with_status;

namespace {

// The source type is a fixed literal per source, never a bound or spliced value.
constexpr std::string_view kInsertPurchaseLayerSql =
    "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
    "qty_initial, qty_remaining) VALUES (?, ?, 'purchase', ?, ?, ?, ?)";
// Undoing a sale return deletes layers by this literal and the source id, so the two spellings
// must stay equal.
constexpr std::string_view kInsertSaleReturnLayerSql =
    "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
    "qty_initial, qty_remaining) VALUES (?, ?, 'sale_return', ?, ?, ?, ?)";
constexpr std::string_view kInsertAdjustmentLayerSql =
    "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
    "qty_initial, qty_remaining) VALUES (?, ?, 'adjustment', ?, ?, ?, ?)";

// All three statements take the same parameters in the same order, which lets add_layer bind them
// without knowing the source. Purchase shares the final return with values outside the
// enumerators.
std::string_view insert_layer_sql(LayerSource source) {
  switch (source) {
    case LayerSource::sale_return:
      return kInsertSaleReturnLayerSql;
    case LayerSource::adjustment:
      return kInsertAdjustmentLayerSql;
    case LayerSource::purchase:
      break;
  }
  return kInsertPurchaseLayerSql;
}

// The sum over no rows is NULL, which COALESCE turns into 0.0, so an item without returns reads as
// nothing returned.
constexpr std::string_view kPurchaseReturnedSql =
    "SELECT COALESCE(SUM(qty), 0.0) FROM purchase_return_items WHERE purchase_item_id = ?";
// A source record has one layer; the first one made is taken should there be more.
constexpr std::string_view kPurchaseLayerSql =
    "SELECT id, qty_initial, qty_remaining FROM inventory_layers "
    "WHERE source_type = 'purchase' AND source_id = ? ORDER BY rowid LIMIT 1";
constexpr std::string_view kAdjustmentLayerSql =
    "SELECT id, qty_initial, qty_remaining FROM inventory_layers "
    "WHERE source_type = 'adjustment' AND source_id = ? ORDER BY rowid LIMIT 1";
constexpr std::string_view kDeleteLayerSql = "DELETE FROM inventory_layers WHERE id = ?";
// A missing stock counts as 0 and the result stops at 0: stock 3 lowered by 5 is stored as 0, not
// -2.
constexpr std::string_view kLowerStockSql =
    "UPDATE products SET stock_base = MAX(0, COALESCE(stock_base, 0) - ?) WHERE id = ?";

struct SourceLayer {
  std::string id;
  double qty_initial = 0;
  double qty_remaining = 0;
  // Compared with a tolerance because adding and subtracting doubles can leave a tiny difference
  // after stock was taken and given back. The absolute value means that a layer holding noticeably
  // more than its initial quantity counts as touched too.
  bool untouched() const { return std::fabs(qty_remaining - qty_initial) <= kUntouchedTolerance; }
};

// Three outcomes: an error when the query fails, an empty optional when the source has no layer,
// else the layer. Callers test the Result first and the optional second.
Result<std::optional<SourceLayer>> find_source_layer(db::Connection& conn, std::string_view sql,
                                                     std::string_view source_id) {
  auto stmt = conn.query(sql, source_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<SourceLayer>{};
  return std::optional<SourceLayer>{
      SourceLayer{stmt->col_text(0), stmt->col_double(1), stmt->col_double(2)}};
}

// Both refusals come before the first write, so a refused removal leaves layer and stock as they
// were. A missing layer is not refused: the product's stock is still lowered.
Status remove_purchase_layer(db::Connection& conn, std::string_view purchase_item_id,
                             std::string_view product_id, double qty_base) {
  auto returned = detail::real_or_zero(conn, kPurchaseReturnedSql, purchase_item_id);
  if (!returned) return std::move(returned).error();
  // Checked apart from the layer's quantity, since an item may have returns but no layer for the
  // test below to look at.
  if (*returned > 0) return bad_request("Item sudah memiliki retur pembelian");

  auto layer = find_source_layer(conn, kPurchaseLayerSql, purchase_item_id);
  if (!layer) return std::move(layer).error();
  if (*layer) {
    const SourceLayer& found = **layer;
    if (!found.untouched()) {
      return bad_request("Stok dari pembelian ini sudah terpakai (tersisa " +
                         format_fixed(found.qty_remaining, 4) + " dari " +
                         format_fixed(found.qty_initial, 4) + ")");
    }
    KV_TRY(detail::run(conn, kDeleteLayerSql, found.id));
  }
  // The layer is deleted whatever qty_base is; only the stock change depends on a positive
  // quantity, as a negative one would raise the stock.
  if (qty_base > 0) return detail::run(conn, kLowerStockSql, qty_base, product_id);
  return Ok{};
}

// Succeeds without doing anything when the adjustment has no layer. Unlike the purchase case, it
// leaves products.stock_base alone, so the caller has to see to that.
Status remove_plus_adjustment_layer(db::Connection& conn, std::string_view stock_adjustment_id) {
  auto layer = find_source_layer(conn, kAdjustmentLayerSql, stock_adjustment_id);
  if (!layer) return std::move(layer).error();
  if (!*layer) return Ok{};
  if (!(*layer)->untouched()) return bad_request(std::string(kPlusAdjustmentUsedText));
  return detail::run(conn, kDeleteLayerSql, (*layer)->id);
}

}  // namespace

// The quantity is bound twice, as initial and as remaining, so the layer begins untouched. The new
// id is handed back so that a cost row can refer to the layer, as return costing does.
Result<std::string> add_layer(db::Connection& conn, std::string_view product_id, LayerSource source,
                              std::string_view source_id, double unit_cost, double qty_base) {
  std::string id = new_uuid();
  auto done = conn.execute(insert_layer_sql(source), id, product_id, source_id, unit_cost, qty_base,
                           qty_base);
  if (!done) return std::move(done).error();
  return id;
}

Status record_purchase_layer(db::Connection& conn, std::string_view product_id,
                             std::string_view purchase_item_id, double qty_base, double subtotal) {
  // The negated test turns away NaN as well as zero and negative quantities, and keeps the
  // division below from dividing by zero. A subtotal of 30000 for 12 base units gives a unit cost
  // of 2500.
  if (!(qty_base > 0)) return Ok{};
  auto added = add_layer(conn, product_id, LayerSource::purchase, purchase_item_id,
                         subtotal / qty_base, qty_base);
  if (!added) return std::move(added).error();
  return Ok{};
}

Status remove_purchase_item_layer(db::Connection& conn, std::string_view purchase_item_id,
                                  std::string_view product_id, double qty_base) {
  return with_status(remove_purchase_layer(conn, purchase_item_id, product_id, qty_base), 400);
}

Status remove_adjustment_layer(db::Connection& conn, std::string_view stock_adjustment_id) {
  return with_status(remove_plus_adjustment_layer(conn, stock_adjustment_id), 400);
}

}  // namespace kv::costing
