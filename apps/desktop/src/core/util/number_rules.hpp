// The ranges every quantity, conversion factor and amount of money must keep before it reaches
// the books. The bounds keep the tolerances the checks use (1e-6 on quantities, 1e-4 on money)
// well above the spacing of doubles near the bound, and every product the areas form stays
// finite: qty x factor is checked as a base quantity, qty x price as a line amount.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::numbers {

// Base units (also a product's stock figure): near 1e9 a double is spaced 1.2e-7 apart.
inline constexpr double kMaxQuantity = 1e9;
// The smallest positive base quantity: ten times the stock tolerance, so that no accepted
// quantity can be forgiven whole as a shortfall within that tolerance.
inline constexpr double kMinQuantity = 1e-5;
// Units of a product, as many base units per unit.
inline constexpr double kMinFactor = 1e-6;
inline constexpr double kMaxFactor = 1e9;
// Rupiah: near 1e11 a double is spaced 1.5e-5 apart, well inside the 0.0001 payment tolerance.
inline constexpr double kMaxMoney = 1e11;

// A quantity above 0 within the bounds.
inline bool positive_quantity(double q) {
  return q >= kMinQuantity && q <= kMaxQuantity;
}
// 0 (or -0) or a positive quantity.
inline bool quantity_or_zero(double q) {
  return q == 0 || positive_quantity(q);
}
// A stored stock figure: from 0 up to the bound, tiny remainders included.
inline bool stock_figure_ok(double s) {
  return s >= 0 && s <= kMaxQuantity;
}
inline bool factor_ok(double f) {
  return f >= kMinFactor && f <= kMaxFactor;
}
// An amount of money from 0 up to the bound; NaN fails every comparison.
inline bool money_ok(double m) {
  return m >= 0 && m <= kMaxMoney;
}
inline bool positive_money(double m) {
  return m > 0 && m <= kMaxMoney;
}
// A figure that may be negative (a discount, a sale line whose discount passes its gross
// amount).
inline bool signed_money_ok(double m) {
  return std::fabs(m) <= kMaxMoney;
}

template <class T, class Rule>
bool absent_or(const T& maybe, Rule rule) {
  return !maybe || rule(*maybe);
}

// Texts of the refusals no area had its own wording for.
inline constexpr std::string_view kStockCeilingText =
    "Stok produk melebihi batas (maks 1000000000)";
inline constexpr std::string_view kMoneyCeilingText = "Jumlah melebihi batas (maks 100000000000)";
inline constexpr std::string_view kFactorRangeText =
    "Konversi satuan harus antara 0.000001 dan 1000000000";

// After a write that raised a product's stock: 400 kStockCeilingText when the figure passed the
// bound (the caller's transaction then rolls back). `Conn` is db::Connection.
template <class Conn>
Status check_stock_ceiling(Conn& conn, std::string_view product_id) {
  auto stmt = conn.query("SELECT COALESCE(stock_base, 0) FROM products WHERE id = ?", product_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (*row && !(stmt->col_double(0) <= kMaxQuantity + kMinQuantity)) {
    return bad_request(std::string(kStockCeilingText));
  }
  return Ok{};
}

}  // namespace kv::numbers
