/*
 * Reverses the layer movements recorded in the cost tables. An owner's cost rows say which layers
 * it touched and by how much, so each public function passes its table and a give-back or
 * take-back statement to move_slices, which replays those quantities. Sale items, purchase return
 * items and sale return items then lose their cost rows; stock usages and adjustments keep theirs,
 * so a second call for the same one would add the quantities again.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/costing/layer_walk.hpp"

namespace kv::costing {

using detail::with_status;

namespace {

constexpr std::string_view kGiveBackSql =
    "UPDATE inventory_layers SET qty_remaining = qty_remaining + ? WHERE id = ?";
constexpr std::string_view kTakeBackSql =
    "UPDATE inventory_layers SET qty_remaining = qty_remaining - ? WHERE id = ?";
constexpr std::string_view kDeleteSaleReturnLayerSql =
    "DELETE FROM inventory_layers WHERE source_type = 'sale_return' AND source_id = ?";

// Moves every slice of the owner by its quantity: `layer_sql` adds it back or takes it out.
Status move_slices(db::Connection& conn, CostTable table, std::string_view owner_id,
                   std::string_view layer_sql) {
  // Collected in full, with the statement out of scope, before the first update, so no layer
  // changes under an open read.
  std::vector<std::pair<std::string, double>> slices;
  {
    auto stmt = conn.query(detail::cost_table_sql(table).slices, owner_id);
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      slices.emplace_back(stmt->col_text(0), stmt->col_double(1));
    }
  }
  // An error stops the loop with earlier layers already moved. No transaction is opened here, so
  // undoing them is up to the caller.
  for (const auto& [layer_id, qty] : slices) KV_TRY(detail::run(conn, layer_sql, qty, layer_id));
  return Ok{};
}

Status delete_cost_rows(db::Connection& conn, CostTable table, std::string_view owner_id) {
  return detail::run(conn, detail::cost_table_sql(table).delete_rows, owner_id);
}

// The slices have to be read before their rows are deleted, as they are the sole source of the
// quantities. A repeated call finds no rows and moves nothing.
Status release(db::Connection& conn, CostTable table, std::string_view owner_id) {
  KV_TRY(move_slices(conn, table, owner_id, kGiveBackSql));
  return delete_cost_rows(conn, table, owner_id);
}

}  // namespace

Status release_sale_item_costs(db::Connection& conn, std::string_view sale_item_id) {
  return release(conn, CostTable::sale_item, sale_item_id);
}

Status release_purchase_return_item_costs(db::Connection& conn,
                                          std::string_view purchase_return_item_id) {
  return release(conn, CostTable::purchase_return_item, purchase_return_item_id);
}

Status give_back_usage_costs(db::Connection& conn, std::string_view stock_usage_id) {
  return with_status(move_slices(conn, CostTable::stock_usage, stock_usage_id, kGiveBackSql), 400);
}

Status give_back_adjustment_costs(db::Connection& conn, std::string_view stock_adjustment_id) {
  return with_status(
      move_slices(conn, CostTable::stock_adjustment, stock_adjustment_id, kGiveBackSql), 400);
}

// Covers both outcomes of return_sale_item_to_layers. Quantities given to sold layers are taken
// out again; a layer opened for the return is found by its source id and deleted last, after the
// cost rows that name it. Without such a layer the delete matches nothing.
Status undo_sale_return_item_costs(db::Connection& conn, std::string_view sale_return_item_id) {
  KV_TRY(move_slices(conn, CostTable::sale_return_item, sale_return_item_id, kTakeBackSql));
  KV_TRY(delete_cost_rows(conn, CostTable::sale_return_item, sale_return_item_id));
  return detail::run(conn, kDeleteSaleReturnLayerSql, sale_return_item_id);
}

}  // namespace kv::costing
