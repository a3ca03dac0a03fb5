/*
 * Compares a cart with the database and the computed totals before a sale goes on. One check looks
 * up each line's product and unit, the other compares two totals, and both build their refusal
 * through the same helper. Neither writes anything.
 */
#include "core/sales/till_check.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/json/value.hpp"

namespace kv::sales {

namespace {

// One row when the product is on sale and the unit (none, or empty, for the base unit) is one
// of its own.
constexpr std::string_view kOnSaleSql =
    "SELECT 1 FROM products p WHERE p.id = ?1 AND p.is_active = 1 AND "
    "(?2 IS NULL OR ?2 = '' OR EXISTS (SELECT 1 FROM product_units u "
    "WHERE u.id = ?2 AND u.product_id = ?1))";

// The figures travel as JSON text inside the error's message, so callers must pass that text on
// unchanged.
Error conflict(std::string_view message, const TaxSettings& tax, json::Value total,
               json::Array unavailable) {
  json::Value figures(json::Object{{"message", message},
                                   {"tax_enabled", tax.enabled},
                                   {"tax_rate", tax.rate},
                                   {"total", std::move(total)},
                                   {"unavailable", std::move(unavailable)}});
  return Error{kTillConflictStatus, json::dump(figures)};
}

}  // namespace

Status check_till_lines(db::Connection& conn, const std::vector<CartItemInput>& items) {
  json::Array gone;
  for (const CartItemInput& item : items) {
    auto stmt = conn.query(kOnSaleSql, item.product_id, item.unit_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row) continue;
    json::Value id(item.product_id);
    // Two lines of one missing product in different units give one id: A, B, A with only A gone
    // yields [A].
    if (std::find(gone.begin(), gone.end(), id) == gone.end()) gone.push_back(std::move(id));
  }
  if (gone.empty()) return Ok{};
  // Tax settings are read only once a refusal is certain, so a cart in order costs no extra query.
  auto tax = load_tax_settings(conn);
  if (!tax) return std::move(tax).error();
  return conflict(kTillLinesGoneText, *tax, json::Value(), std::move(gone));
}

Status check_till_total(double expected, const SaleTotals& totals, const TaxSettings& tax) {
  // With 10000 expected, 10000.004 passes and 10000.01 is refused. A NaN on either side fails the
  // comparison and is refused too.
  if (std::fabs(totals.total - expected) <= kTillTotalTolerance) return Ok{};
  return conflict(kTillTotalChangedText, tax, totals.total, json::Array{});
}

}  // namespace kv::sales
