/*
 * Works out what a cart line costs, what a sale totals with tax, and how a debt stands.
 * resolve_cart_line reads the product, then the unit if one is named, and settles the price by the
 * first source that applies: the override, the product's tiers, the unit's own price, then the
 * product price times the conversion factor. sale_totals takes the subtotal of such lines and the
 * settings from load_tax_settings. The code only reads the database.
 */
#include "core/sales/pricing.hpp"

#include "core/util/number_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kv::sales {

namespace {

constexpr std::string_view kProductSql =
    "SELECT name, product_type, COALESCE(price_sell, 0), base_unit_name FROM products "
    "WHERE id = ?";
// A unit is taken only for its own product: another product's unit would price and stock the
// line by the wrong conversion factor.
constexpr std::string_view kUnitSql =
    "SELECT unit_name, conversion_factor, price_sell FROM product_units "
    "WHERE id = ? AND product_id = ?";
// Tiers without a positive price are left out, so a product that has only such tiers is priced as
// if it had none. The order matters because the first matching tier wins where ranges overlap.
constexpr std::string_view kTiersSql =
    "SELECT id, min_qty, max_qty, price_per_base_unit, label FROM price_tiers "
    "WHERE product_id = ? AND price_per_base_unit > 0 ORDER BY sort_order, rowid";
// Tax counts as enabled only for a stored integer 1; NULL, a text or a real 1.0 leaves it off.
constexpr std::string_view kTaxSql =
    "SELECT tax_rate, typeof(tax_enabled) = 'integer' AND tax_enabled = 1 FROM app_settings "
    "WHERE id = 1";

// The bounds are in base units and both are inclusive; the price is per base unit.
struct Tier {
  std::string id;
  double min_qty = 0;
  double max_qty = 0;
  double price = 0;
  std::optional<std::string> label;
};

Error as_bad_request(Error error) {
  error.status = 400;
  return error;
}

Result<std::vector<Tier>> read_tiers(db::Connection& conn, std::string_view product_id) {
  auto stmt = conn.query(kTiersSql, product_id);
  if (!stmt) return std::move(stmt).error();
  std::vector<Tier> tiers;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    // A NULL max_qty becomes the largest double, which makes the tier open-ended.
    tiers.push_back(Tier{stmt->col_text(0), stmt->col_double(1),
                         stmt->col_opt_double(2).value_or(std::numeric_limits<double>::max()),
                         stmt->col_double(3), stmt->col_opt_text(4)});
  }
  return tiers;
}

}  // namespace

Result<PricedCartLine> resolve_cart_line(db::Connection& conn, std::string_view product_id,
                                         const std::optional<std::string>& unit_id, double qty,
                                         const std::optional<double>& unit_price_override) {
  PricedCartLine line;
  double product_price = 0;
  {
    auto stmt = conn.query(kProductSql, product_id);
    if (!stmt) return as_bad_request(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return as_bad_request(std::move(row).error());
    if (!*row) return bad_request(std::string(db::kNoRowsText));
    line.product_name = stmt->col_text(0);
    line.product_type = stmt->col_text(1);
    product_price = stmt->col_double(2);
    line.base_unit_name = stmt->col_opt_text(3).value_or("unit");
    line.unit_name = line.base_unit_name;
  }

  double factor = 1.0;
  std::optional<double> unit_price;
  // An empty unit id counts as none: the line stays in the base unit with factor 1 and unit_id
  // unset.
  if (unit_id && !unit_id->empty()) {
    auto stmt = conn.query(kUnitSql, *unit_id, product_id);
    if (!stmt) return as_bad_request(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return as_bad_request(std::move(row).error());
    if (!*row) return bad_request(std::string(db::kNoRowsText));
    line.unit_id = *unit_id;
    line.unit_name = stmt->col_text(0);
    factor = stmt->col_double(1);
    unit_price = stmt->col_opt_double(2);
  }
  line.qty_base = factor * qty;

  // The override is the price of the unit sold, not of the base unit, and it bypasses the tiers,
  // so no tier is recorded on the line.
  if (unit_price_override) {
    line.unit_price = *unit_price_override;
    line.gross_amount = qty * line.unit_price;
    return line;
  }

  auto tiers = read_tiers(conn, product_id);
  if (!tiers) return std::move(tiers).error();
  if (!tiers->empty()) {
    // The product price stands when no tier covers the quantity. With tiers 1 to 11 and from 12
    // up, a base quantity of 11.5 falls in neither.
    double per_base = product_price;
    for (const Tier& tier : *tiers) {
      if (tier.min_qty <= line.qty_base && line.qty_base <= tier.max_qty) {
        per_base = tier.price;
        line.tier_id = tier.id;
        line.tier_label = tier.label;
        break;
      }
    }
    // Tiers work on base units, so the unit price is derived backwards: 2 boxes of 12 are 24 base
    // units, at a tier price of 900 the gross amount is 21600 and the unit price 10800. A qty of 0
    // cannot be divided by and takes the price times the factor.
    line.gross_amount = per_base * line.qty_base;
    line.unit_price = qty > 0 ? line.gross_amount / qty : per_base * factor;
    return line;
  }

  if (unit_price && *unit_price > 0) {
    line.unit_price = *unit_price;
  } else {
    // A factor of 0 or less would give a zero or negative price, so the product price is used
    // unscaled.
    line.unit_price = factor > 0 ? product_price * factor : product_price;
  }
  line.gross_amount = qty * line.unit_price;
  return line;
}

Status check_line_qty(double qty) {
  if (numbers::positive_quantity(qty)) return Ok{};
  return bad_request("Qty item tidak valid");
}

Result<TaxSettings> load_tax_settings(db::Connection& conn) {
  auto stmt = conn.query(kTaxSql);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // A missing settings row is a 500, while a missing product or unit above is a 400: the request
  // did not cause it.
  if (!*row) return internal_error(std::string(db::kNoRowsText));
  return TaxSettings{stmt->col_double(0), stmt->col_int(1) == 1};
}

Result<SaleTotals> sale_totals(double subtotal, double discount, const TaxSettings& tax) {
  SaleTotals out;
  // A discount above the subtotal gives a taxable amount of 0, not a negative one.
  out.taxable = std::max(subtotal - discount, 0.0);
  if (tax.enabled && tax.rate > 0) {
    out.rate = tax.rate;
    // The rate is a percentage and the tax is rounded to a whole number: 11 percent of 12345 is
    // 1357.95, so the tax is 1358 and the total 13703.
    out.tax = std::round(tax.rate * out.taxable / 100);
  }
  out.total = out.taxable + out.tax;
  if (!numbers::money_ok(out.total)) return bad_request(std::string(kSaleTotalInvalidText));
  return out;
}

// The first test also covers a debt of 0 with nothing paid, which counts as "paid"; testing for
// `paid > 0` first would call a fully paid debt "partial".
std::string_view debt_status(double paid, double amount) {
  if (paid >= amount) return "paid";
  if (paid > 0) return "partial";
  return "unpaid";
}

}  // namespace kv::sales
