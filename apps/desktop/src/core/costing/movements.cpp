/*
 * Writes one row to the stock movement log for each call, turning the movement type into its
 * stored text. It changes neither product stock nor layers, and stores the quantity with the sign
 * the caller gives it.
 */
#include "core/costing/costing.hpp"
#include "core/costing/layer_walk.hpp"
#include "core/util/uuid.hpp"

namespace kv::costing {

namespace {

// These texts are stored data, so changing one would split old rows from new. The last return
// serves values outside the enumerators.
std::string_view movement_type_text(MovementType type) {
  switch (type) {
    case MovementType::sale:
      return "sale";
    case MovementType::purchase:
      return "purchase";
    case MovementType::return_:
      return "return";
    case MovementType::adjustment:
      return "adjustment";
    case MovementType::usage:
      return "usage";
  }
  return "sale";
}

constexpr std::string_view kInsertMovementSql =
    "INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, note, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)";

}  // namespace

// The arguments follow the column order of the insert; a new id is made per call, so repeating a
// call logs the movement twice.
Status write_movement(db::Connection& conn, std::string_view product_id, double qty_base,
                      MovementType type, std::string_view reference_id,
                      std::optional<std::string_view> note, std::string_view created_by) {
  return detail::run(conn, kInsertMovementSql, new_uuid(), product_id, qty_base,
                     movement_type_text(type), reference_id, note, created_by);
}

}  // namespace kv::costing
