// Server-side pricing of cart lines, the shop's tax settings and the payment status words.
// The till's own prices are never taken: every line of a sale, a sale edit or a parked cart is
// priced again here from the stored catalogue. Nothing here writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

struct PricedCartLine {
  std::string product_name;
  std::string product_type;            // "barang" (stocked) or "jasa"
  std::optional<std::string> unit_id;  // the requested unit; none for the base unit
  std::string unit_name;
  double qty_base = 0;      // qty x the unit's conversion factor
  double unit_price = 0;    // per requested unit
  double gross_amount = 0;  // before the line discount
  std::optional<std::string> tier_id;
  std::optional<std::string> tier_label;
  std::string base_unit_name;  // the product's, "unit" when NULL: its stock is counted in it

  bool is_goods() const { return product_type == "barang"; }
};

// Prices one line, first rule that applies:
//   1. an override (any value) is the unit price;
//   2. the product has tiers with a positive price: the first (by sort_order, then insertion)
//      whose min_qty <= qty_base <= max_qty (NULL: no bound) gives the price per base unit,
//      else the product's price_sell does; the unit's own price plays no part;
//   3. the unit's own price_sell when above 0;
//   4. the product's price_sell x the conversion factor.
// Runs on the caller's connection (inside or outside its transaction).
// Errors: unknown product, or a unit that is unknown or belongs to another product: 400
// kNoRowsText; any other failure of those two reads 400 with the database's text; the tier
// read 500.
Result<PricedCartLine> resolve_cart_line(db::Connection& conn, std::string_view product_id,
                                         const std::optional<std::string>& unit_id, double qty,
                                         const std::optional<double>& unit_price_override);

inline Result<PricedCartLine> resolve_cart_line(db::Connection& conn, const CartItemInput& line) {
  return resolve_cart_line(conn, line.product_id, line.unit_id, line.qty, line.unit_price_override);
}

// A sale or edit line's quantity must be a positive quantity within the bounds
// (numbers::positive_quantity): 400 "Qty item tidak valid".
Status check_line_qty(double qty);

struct TaxSettings {
  double rate = 0;  // percent
  bool enabled = false;
};

// The tax a stored sale was made with: its own rate, on when above 0.
inline TaxSettings sale_tax(double rate) {
  return TaxSettings{rate, rate > 0};
}

// The settings row's tax_rate and tax_enabled (enabled only when stored as the integer 1).
// Errors: 500 with the database's text, kNoRowsText without the row.
Result<TaxSettings> load_tax_settings(db::Connection& conn);

// A sale, edit or parked cart whose figures pass the largest double (each number sent is finite,
// their products and sums need not be) is refused whole with this 400 text.
inline constexpr std::string_view kSaleTotalInvalidText = "Total penjualan tidak valid";
// A line's price override outside the money range, a line's or the sale's discount past it in
// either direction (a negative discount raises the price, as the sale allows).
inline constexpr std::string_view kBadSellPriceText = "Harga jual tidak valid";
inline constexpr std::string_view kBadDiscountText = "Diskon tidak valid";

// Sale totals from the lines' subtotal sum and the whole-sale discount: the taxable amount is
// max(subtotal - discount, 0), the tax round(rate x taxable / 100) with halves away from zero.
// `rate` is the rate applied, which the sale keeps (0 when tax is off). A total that is not
// finite is refused (kSaleTotalInvalidText).
struct SaleTotals {
  double taxable = 0;
  double tax = 0;
  double total = 0;
  double rate = 0;
};
Result<SaleTotals> sale_totals(double subtotal, double discount, const TaxSettings& tax);

// A sale not on credit must be paid in full: a `paid_amount` below its total by more than
// kShortPaidTolerance is refused with this 400 text (the till's own), on creation and on an edit
// that raises the total.
inline constexpr std::string_view kShortPaidText = "Jumlah bayar kurang dari total";
inline constexpr double kShortPaidTolerance = 0.0001;

// "paid" when `paid` reaches `amount`, else "partial" when above 0, else "unpaid"; no tolerance.
std::string_view debt_status(double paid, double amount);

}  // namespace kv::sales
