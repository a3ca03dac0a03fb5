// Pieces shared by the costing files: reading layers, taking from them, and the fixed SQL of
// each cost table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/costing/costing.hpp"

namespace kv::costing::detail {

struct OpenLayer {
  std::string id;
  double qty_remaining = 0;
  double unit_cost = 0;
};

// Every row of `sql` (columns id, qty_remaining, unit_cost; one text parameter), read to the
// end before the caller changes any layer.
Result<std::vector<OpenLayer>> read_layers(db::Connection& conn, std::string_view sql,
                                           std::string_view key);

// The open layers of a product, oldest first.
Result<std::vector<OpenLayer>> open_layers_oldest_first(db::Connection& conn,
                                                        std::string_view product_id);

// Takes min(rest, qty_remaining) from each layer in order until the rest is covered, lowering
// each layer at once and appending the slices to `into`.
Status take_from(db::Connection& conn, const std::vector<OpenLayer>& layers, Consumption& into);

// The fixed statements of one cost table: insert (id, owner, layer_id, qty_base, unit_cost,
// subtotal_cost), the slices of an owner (layer_id, qty_base), and their delete.
struct CostTableSql {
  std::string_view insert;
  std::string_view slices;
  std::string_view delete_rows;
};
const CostTableSql& cost_table_sql(CostTable table);

Status insert_cost_row(db::Connection& conn, CostTable table, std::string_view owner_id,
                       std::string_view layer_id, double qty_base, double unit_cost);

// The first column of the first row as a real; 0 when there is no row.
Result<double> real_or_zero(db::Connection& conn, std::string_view sql, std::string_view key);

// Runs one statement to completion.
template <class... Args>
Status run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto done = conn.execute(sql, args...);
  if (!done) return std::move(done).error();
  return Ok{};
}

// The same error answered with another status.
Error with_status(Error error, int status);

template <class T>
Result<T> with_status(Result<T> result, int status) {
  if (result.ok()) return result;
  return with_status(std::move(result).error(), status);
}
inline Status with_status(Status status_value, int status) {
  if (status_value.ok()) return status_value;
  return with_status(std::move(status_value).error(), status);
}

}  // namespace kv::costing::detail
