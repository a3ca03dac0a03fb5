/*
 * Reads cost layers, takes stock from them and holds the statements of the five cost tables. A
 * caller loads layers in the order it wants them used, hands them to take_from with the wanted
 * quantity in Consumption::rest, and then stores the resulting slices through insert_cost_row.
 * Which layers are preferred is thus decided by the query alone, while the arithmetic stays in one
 * place.
 */
#include "core/costing/layer_walk.hpp"

#include <algorithm>

#include "core/util/uuid.hpp"

namespace kv::costing::detail {

namespace {

// Served by the partial index on open layers (product_id, created_at): exhausted layers are
// never read. rowid breaks ties within one second in insertion order.
constexpr std::string_view kOpenLayersOldestFirstSql =
    "SELECT id, qty_remaining, unit_cost FROM inventory_layers "
    "WHERE product_id = ? AND qty_remaining > 0 ORDER BY created_at, rowid";

// Lowers by a difference instead of writing an absolute value, so the result builds on what the
// row holds at that moment.
constexpr std::string_view kTakeSql =
    "UPDATE inventory_layers SET qty_remaining = qty_remaining - ? WHERE id = ?";

// The five entries share one shape: the insert takes its six values in the order insert_cost_row
// binds them, and the select yields layer id, then quantity. A changed column order has to be
// carried through all of them and their readers.
const CostTableSql kSaleItem{
    "INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, "
    "subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT layer_id, qty_base FROM sale_item_costs WHERE sale_item_id = ?",
    "DELETE FROM sale_item_costs WHERE sale_item_id = ?"};
const CostTableSql kSaleReturnItem{
    "INSERT INTO sale_return_item_costs (id, sale_return_item_id, layer_id, qty_base, "
    "unit_cost, subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT layer_id, qty_base FROM sale_return_item_costs WHERE sale_return_item_id = ?",
    "DELETE FROM sale_return_item_costs WHERE sale_return_item_id = ?"};
const CostTableSql kPurchaseReturnItem{
    "INSERT INTO purchase_return_item_costs (id, purchase_return_item_id, layer_id, qty_base, "
    "unit_cost, subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT layer_id, qty_base FROM purchase_return_item_costs WHERE purchase_return_item_id = ?",
    "DELETE FROM purchase_return_item_costs WHERE purchase_return_item_id = ?"};
const CostTableSql kStockUsage{
    "INSERT INTO stock_usage_costs (id, stock_usage_id, layer_id, qty_base, unit_cost, "
    "subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT layer_id, qty_base FROM stock_usage_costs WHERE stock_usage_id = ?",
    "DELETE FROM stock_usage_costs WHERE stock_usage_id = ?"};
const CostTableSql kStockAdjustment{
    "INSERT INTO stock_adjustment_costs (id, stock_adjustment_id, layer_id, qty_base, "
    "unit_cost, subtotal_cost) VALUES (?, ?, ?, ?, ?, ?)",
    "SELECT layer_id, qty_base FROM stock_adjustment_costs WHERE stock_adjustment_id = ?",
    "DELETE FROM stock_adjustment_costs WHERE stock_adjustment_id = ?"};

}  // namespace

Result<std::vector<OpenLayer>> read_layers(db::Connection& conn, std::string_view sql,
                                           std::string_view key) {
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  std::vector<OpenLayer> layers;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    // Columns are read by position, so a query passed in must select id, remaining quantity and
    // unit cost in that order.
    layers.push_back({stmt->col_text(0), stmt->col_double(1), stmt->col_double(2)});
  }
  return layers;
}

Result<std::vector<OpenLayer>> open_layers_oldest_first(db::Connection& conn,
                                                        std::string_view product_id) {
  return read_layers(conn, kOpenLayersOldestFirstSql, product_id);
}

Result<double> real_or_zero(db::Connection& conn, std::string_view sql, std::string_view key) {
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row ? stmt->col_double(0) : 0.0;
}

// With rest 5 and layers of 3 at 10 and 4 at 12, it takes 3 (subtotal 30), then 2 (subtotal 24),
// leaving total_cost up by 54 and rest 0. Running out of layers is no error here: rest stays above
// 0 and the caller has to check it. `layers` itself is not lowered, so passing the same vector
// again would take the same stock twice.
Status take_from(db::Connection& conn, const std::vector<OpenLayer>& layers, Consumption& into) {
  for (const OpenLayer& layer : layers) {
    if (into.rest <= 0) break;
    double take = std::min(into.rest, layer.qty_remaining);
    // A layer with nothing left, or a negative quantity, is passed over; taking from it would
    // raise rest instead of lowering it.
    if (take <= 0) continue;
    KV_TRY(run(conn, kTakeSql, take, layer.id));
    double subtotal = take * layer.unit_cost;
    into.slices.push_back({layer.id, take, layer.unit_cost, subtotal});
    into.total_cost += subtotal;
    into.rest -= take;
  }
  return Ok{};
}

// The reference is to a constant of this file, so it stays valid after the call.
const CostTableSql& cost_table_sql(CostTable table) {
  switch (table) {
    case CostTable::sale_item:
      return kSaleItem;
    case CostTable::sale_return_item:
      return kSaleReturnItem;
    case CostTable::purchase_return_item:
      return kPurchaseReturnItem;
    case CostTable::stock_usage:
      return kStockUsage;
    case CostTable::stock_adjustment:
      return kStockAdjustment;
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets a
  // compiler warn when a new table is not handled.
  return kSaleItem;
}

// The subtotal is worked out here from quantity and unit cost, so callers cannot store one that
// disagrees with them. Each call makes a new row id; nothing merges two rows for the same owner
// and layer.
Status insert_cost_row(db::Connection& conn, CostTable table, std::string_view owner_id,
                       std::string_view layer_id, double qty_base, double unit_cost) {
  return run(conn, cost_table_sql(table).insert, new_uuid(), owner_id, layer_id, qty_base,
             unit_cost, qty_base * unit_cost);
}

// Only the status is replaced; the rest of the error passes through as it came.
Error with_status(Error error, int status) {
  error.status = status;
  return error;
}

}  // namespace kv::costing::detail
