// First-in-first-out stock costing: the cost layers of every product, the cost rows that record
// which layer slices each issue or return of stock touched, and the stock movement rows.
//
// Every function here runs on the connection of the caller's open db::Transaction: it never
// begins, commits or rolls back. On failure the caller rolls the whole document back; what a
// function wrote before failing stays in the transaction until then. The Error of a failure
// carries the status that the function's usual caller answers with (given per function), and
// the text to answer; a caller with another status in its table keeps the text and sets its own.
//
// Only remove_purchase_item_layer changes products.stock_base; nothing here writes a movement
// except write_movement. The document code keeps stock_base and its movements in step with the
// layer work in the same transaction.
//
// Layer order: oldest first is ascending created_at (whole seconds), then the order in which
// the layers were inserted, so a newer layer is never taken before an older one made in the
// same second. A layer is open while qty_remaining > 0.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/util/result.hpp"

namespace kv::costing {

// A shortfall of at most this many base units counts as none (it is left unrecorded).
inline constexpr double kShortfallTolerance = 1e-6;
// A source layer is untouched while qty_remaining is within this of qty_initial.
inline constexpr double kUntouchedTolerance = 1e-4;

// The five cost-row tables, each with its owner column:
//   sale_item             sale_item_costs.sale_item_id
//   sale_return_item      sale_return_item_costs.sale_return_item_id
//   purchase_return_item  purchase_return_item_costs.purchase_return_item_id
//   stock_usage           stock_usage_costs.stock_usage_id
//   stock_adjustment      stock_adjustment_costs.stock_adjustment_id
enum class CostTable {
  sale_item,
  sale_return_item,
  purchase_return_item,
  stock_usage,
  stock_adjustment
};

// One layer slice: what an issue took from (or a return gave into) one layer.
struct Slice {
  std::string layer_id;
  double qty_base = 0;       // always > 0
  double unit_cost = 0;      // the layer's unit_cost when the slice was taken
  double subtotal_cost = 0;  // qty_base * unit_cost
};

struct Consumption {
  std::vector<Slice> slices;  // in the order the layers were taken from
  double total_cost = 0;      // sum of the slices' subtotal_cost
  double rest = 0;            // what the open layers could not supply (0 when all was taken)
  // More than kShortfallTolerance was missing.
  bool short_of_stock() const { return rest > kShortfallTolerance; }
};

// ---- Consuming oldest first ---------------------------------------------------------------

// The one walk over a product's open layers, oldest first: takes min(rest, qty_remaining) from
// each until qty_base is covered and lowers those layers at once. Writes no cost rows and does
// not judge a shortfall: the caller checks short_of_stock() and writes the slices into its own
// cost table (write_cost_rows) once its owner row exists. qty_base <= 0 touches nothing.
// Errors: the database's text, status 500.
Result<Consumption> consume_oldest_first(db::Connection& conn, std::string_view product_id,
                                         double qty_base);

// Inserts one row per slice into `table` for `owner_id`, in slice order, each with a new id.
// Errors: the database's text, status 500.
Status write_cost_rows(db::Connection& conn, CostTable table, std::string_view owner_id,
                       const std::vector<Slice>& slices);

// A sale line's stock: consume_oldest_first, then its sale_item_costs rows. The sale_items row
// must already exist. Shortfall: 400 with `short_text` of what the open layers held for the line
// (nothing of this line is recorded; the caller rolls back). Every failure, database errors
// included, has status 400 (sale creation and edit answer it so).
Status consume_fifo_for_sale_item(db::Connection& conn, std::string_view product_id,
                                  std::string_view sale_item_id, double qty_base,
                                  const std::function<std::string(double held)>& short_text);
// "Stok layer tidak cukup untuk pemakaian (kurang <rest %.4f>)", the shortfall of stock usage
// and of minus corrections.
std::string usage_shortfall_text(double rest);

// ---- Reading without writing ----------------------------------------------------------------

// What the layers can supply: SUM(qty_remaining) over all of the product's layers (a negative
// remainder lowers it), 0 without layers. Sales check availability against this.
Result<double> layer_stock(db::Connection& conn, std::string_view product_id);

// The cost consume_oldest_first would give qty_base, read only; when the layers hold less, the
// cost of what they hold. 0 for qty_base <= 0 or a product without open layers.
Result<double> estimate_cost(db::Connection& conn, std::string_view product_id, double qty_base);

// ---- Opening layers -------------------------------------------------------------------------

// What opened a layer (the start-up opening layers are written by the database start-up).
enum class LayerSource { purchase, sale_return, adjustment };

// Inserts a layer of qty_base at unit_cost (qty_initial = qty_remaining = qty_base) at the end
// of the product's queue; source_id names the purchase line, sale return line or stock
// correction. Answers the new layer's id. Checks no quantity: the caller opens a layer only for
// a positive one. Errors: the database's text, status 500.
Result<std::string> add_layer(db::Connection& conn, std::string_view product_id, LayerSource source,
                              std::string_view source_id, double unit_cost, double qty_base);

// A purchased line's layer: unit_cost = subtotal / qty_base; no layer when qty_base <= 0.
// Errors: the database's text, status 500.
Status record_purchase_layer(db::Connection& conn, std::string_view product_id,
                             std::string_view purchase_item_id, double qty_base, double subtotal);

// ---- Giving back to layers ------------------------------------------------------------------
// Each slice's qty_base goes back into the very layer it names, whatever the layer holds now
// (nothing caps it at qty_initial). An owner without cost rows gives back nothing.

// A sale line's slices back, then its sale_item_costs rows deleted. Giving back the same line
// again changes nothing. Errors: status 500.
Status release_sale_item_costs(db::Connection& conn, std::string_view sale_item_id);

// A purchase return line's slices back, then its purchase_return_item_costs rows deleted.
// Errors: status 500.
Status release_purchase_return_item_costs(db::Connection& conn,
                                          std::string_view purchase_return_item_id);

// A stock usage's slices back; its stock_usage_costs rows stay and go by cascade when the
// caller deletes the usage row. Errors: status 400 (the usage routes answer so).
Status give_back_usage_costs(db::Connection& conn, std::string_view stock_usage_id);

// A minus correction's slices back; its stock_adjustment_costs rows stay and go by cascade with
// the correction row. Errors: status 400 (the correction reversal answers so).
Status give_back_adjustment_costs(db::Connection& conn, std::string_view stock_adjustment_id);

// Undoes a sale return line: each slice is taken out of its layer again (no floor, so a layer
// whose returned goods were sold since goes below 0), its sale_return_item_costs rows are
// deleted, then the sale_return layer the line opened, if any. A layer that later cost rows
// still name is not deleted: the database's foreign-key text. Errors: status 500.
Status undo_sale_return_item_costs(db::Connection& conn, std::string_view sale_return_item_id);

// ---- Removing a source layer ----------------------------------------------------------------

// Removes a purchase line's layer while it is untouched, then lowers the product's stock_base
// by qty_base (not below 0; also when the line had no layer), in this order:
//   - the line has purchase returns: "Item sudah memiliki retur pembelian";
//   - its layer is more than kUntouchedTolerance from qty_initial: "Stok dari pembelian ini
//     sudah terpakai (tersisa 11.9000 dari 12.0000)";
//   - a layer back at qty_initial but still named by cost rows: the foreign-key text.
// Every failure, database errors included, has status 400.
Status remove_purchase_item_layer(db::Connection& conn, std::string_view purchase_item_id,
                                  std::string_view product_id, double qty_base);

inline constexpr std::string_view kPlusAdjustmentUsedText =
    "Stok dari koreksi plus ini sudah terpakai sebagian; tidak dapat dibatalkan";

// Removes a plus correction's layer while it is untouched (kPlusAdjustmentUsedText otherwise);
// no layer is no failure. Leaves stock_base to the caller. Every failure has status 400.
Status remove_adjustment_layer(db::Connection& conn, std::string_view stock_adjustment_id);

// ---- Return costing ---------------------------------------------------------------------------

// A sale return line (already inserted) takes qty_base back into the layers the sold line took
// from, each the returned fraction of what it gave, with sale_return_item_costs rows. A sold
// line without cost rows gets a sale_return layer of its own at the product's buying price
// instead. qty_base <= 0 does nothing. Not covered: "Gagal mengembalikan stok retur ke layer
// FIFO". Every failure, database errors included, has status 400.
Status return_sale_item_to_layers(db::Connection& conn, std::string_view sale_item_id,
                                  std::string_view sale_return_item_id, double qty_base);

// A purchase return line (already inserted) takes qty_base from the purchase line's own layer
// first, then from the product's other open layers newest first, with
// purchase_return_item_costs rows. qty_base <= 0 does nothing. Short: "Stok layer tidak cukup
// untuk retur pembelian (kurang 0.5000)". Every failure, database errors included, has status
// 400.
Status consume_layers_for_purchase_return(db::Connection& conn, std::string_view purchase_item_id,
                                          std::string_view product_id,
                                          std::string_view purchase_return_item_id,
                                          double qty_base);

// One purchase_return_item_costs row (new id, qty_base * unit_cost as subtotal). Errors: the
// database's text, status 500.
Status insert_purchase_return_item_cost(db::Connection& conn,
                                        std::string_view purchase_return_item_id,
                                        std::string_view layer_id, double qty_base,
                                        double unit_cost);

// ---- Stock movements --------------------------------------------------------------------------

enum class MovementType { sale, purchase, return_, adjustment, usage };

// Appends one stock_movements row: qty_base signed (positive into stock), the document's id as
// reference, note NULL when absent, created_by the acting user. Errors: status 500.
Status write_movement(db::Connection& conn, std::string_view product_id, double qty_base,
                      MovementType type, std::string_view reference_id,
                      std::optional<std::string_view> note, std::string_view created_by);

}  // namespace kv::costing
