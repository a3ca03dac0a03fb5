// What stock corrections and stock usage share: the note rule, the fixed expense categories,
// the internal expense row and single-value reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/pool.hpp"
#include "core/db/sqlite.hpp"

namespace kv::stock::detail {

// Allowed gap between a requested quantity and the stock figure or the layers.
inline constexpr double kQtyTolerance = 1e-6;

// The fixed categories the stock documents book into.
enum class SystemCategory { stock_usage, stock_difference };

// Trimmed of Unicode white space; none when absent or blank.
std::optional<std::string> trimmed_note(const std::optional<std::string>& note);

// The oldest active category of that name, or 400 "Kategori '<name>' belum tersedia".
Result<std::string> system_category_id(db::Connection& conn, SystemCategory category);

// Inserts the expense of a stock document: payment method "internal", dates by default.
Status insert_internal_expense(db::Connection& conn, std::string_view id,
                               std::string_view category_id, double amount,
                               std::string_view expense_date, std::string_view note,
                               std::string_view created_by);

// A product's stock figure, NULL as 0; kNoRowsText (500) when there is no such product.
Result<double> stock_figure(db::Connection& conn, std::string_view product_id);

// The cost a minus correction or a usage takes from the layers: 400 "Biaya HPP tidak dapat
// dihitung (stok layer kosong)" when it is not above 0, and "... (nilai terlalu besar)" when
// it passes the money bound of core/util/number_rules.hpp (it becomes an expense).
Status check_consumed_cost(double total_cost);
// The cost of a plus correction (buying price times quantity): only the second refusal.
Status check_cost_finite(double total_cost);

// A usage quantity (base units): "Jumlah melebihi batas (maks 1000000000)" past the quantity
// bound of core/util/number_rules.hpp, "Jumlah harus lebih dari 0" when not a quantity above 0.
Status check_usage_qty(double qty_base);

// "Stok tidak cukup (tersedia 5.0000)".
std::string not_enough_stock_text(double available);

// The same failure answered with another status.
Status with_status(Status status, int code);

// The first row `sql` yields for `key`, made by `make(statement)`; none without a row.
template <class Make>
auto first_row(db::Connection& conn, std::string_view sql, std::string_view key, Make make)
    -> Result<std::optional<decltype(make(std::declval<const db::Statement&>()))>> {
  using Row = decltype(make(std::declval<const db::Statement&>()));
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<Row>{};
  return std::optional<Row>{make(*stmt)};
}

// The same on a connection of the pool, outside any transaction.
template <class Make>
auto first_row(db::Pool& pool, std::string_view sql, std::string_view key, Make make)
    -> decltype(first_row(std::declval<db::Connection&>(), sql, key, make)) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  return first_row(lease->get(), sql, key, make);
}

template <class... Args>
Status run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto done = conn.execute(sql, args...);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::stock::detail
