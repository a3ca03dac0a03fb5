/*
 * Checks and arithmetic for returns: judges quantities, takes the proportional part of a line,
 * values a return against what its document charged, and splits an amount over lines. Rounding
 * follows the decimals of the document's own figures, and the last part takes the remainder so
 * that the parts add up.
 */
#include "core/returns/return_lines.hpp"

#include <algorithm>
#include <cmath>

#include "core/purchases/purchase_lines.hpp"
#include "core/sales/pricing.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"

namespace kv::returns::detail {

Status check_qty(double qty) {
  if (!numbers::positive_quantity(qty)) return bad_request("Qty retur harus lebih dari 0");
  return Ok{};
}

Status check_left(std::string_view product_name, double line_qty, double returned, double qty) {
  const double left = line_qty - returned;
  if (qty > left + kLeftTolerance) {
    return bad_request("Qty retur " + std::string(product_name) + " melebihi sisa (max " +
                       format_fixed(std::max(left, 0.0), 2) + ")");
  }
  return Ok{};
}

Status check_total(double total) {
  if (!(total > 0)) return bad_request("Total retur tidak valid");
  return Ok{};
}

// Proportional part: returning 1 of 2 boxes with 24 base units and a subtotal of 100 gives 12 and
// 50. The guard avoids dividing by 0.
Share share_of(double line_qty, double line_qty_base, double line_subtotal, double qty) {
  if (!(line_qty > 0)) return {};
  return {line_qty_base / line_qty * qty, line_subtotal / line_qty * qty};
}

// Fewest decimals, at most 6, at which the scaled figure is whole: 12.5 gives 1, as 125 is whole.
int money_places(double figure) {
  double scaled = figure;
  for (int places = 0; places < 6; ++places, scaled *= 10) {
    if (std::fabs(scaled - std::round(scaled)) < 1e-6) return places;
  }
  return 6;
}

double round_to(double value, int places) {
  double scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  return std::round(value * scale) / scale;
}

Money return_value(const Charged& doc, const Money& others, double returned, bool whole) {
  const int places = money_places(doc.total);
  const int tax_places = money_places(doc.tax);
  const double left = std::max(round_to(doc.total - others.total, places), 0.0);
  const double tax_left = std::max(round_to(doc.tax - others.tax, tax_places), 0.0);
  Money value;
  // Takes exactly what the other returns left, so their rounding leaves no remainder behind.
  if (whole) {
    value.total = left;
    value.tax = std::min(tax_left, value.total);
    return value;
  }
  // `returned` covers the other returns too, so their value comes off: total 90 on lines of 100,
  // with 50 returned and 18 already given, yields 45 - 18 = 27.
  const double all = doc.lines > 0 ? round_to(doc.total * returned / doc.lines, places) : 0.0;
  value.total = std::min(std::max(round_to(all - others.total, places), 0.0), left);
  const double all_tax = doc.lines > 0 ? round_to(doc.tax * returned / doc.lines, tax_places) : 0.0;
  const double tax = round_to(all_tax - others.tax, tax_places);
  value.tax = std::min({std::max(tax, 0.0), tax_left, value.total});
  return value;
}

std::vector<double> spread(double total, const std::vector<double>& shares, int places) {
  std::vector<double> out(shares.size(), 0.0);
  double sum = 0;
  std::size_t last = shares.size();
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i] > 0) {
      sum += shares[i];
      last = i;
    }
  }
  // Without a positive share to weigh by, the last entry gets the whole total.
  if (last == shares.size()) {
    if (!out.empty()) out.back() = total;
    return out;
  }
  double given = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (!(shares[i] > 0)) continue;
    // Capped at what is left, so rounding up cannot overspend: 10 over three equal shares at 0
    // places gives 3, 3 and 4.
    out[i] = std::min(round_to(total * shares[i] / sum, places), round_to(total - given, places));
    given += out[i];
  }
  out[last] = round_to(total - given, places);
  return out;
}

// A NULL result reads as 0, but a query without a row is an internal error, so it suits
// aggregates.
Result<double> real_of(db::Connection& conn, std::string_view sql, std::string_view key) {
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return internal_error(std::string(db::kNoRowsText));
  return stmt->col_opt_double(0).value_or(0.0);
}

Payment payment_of(const db::Statement& s) {
  return {s.col_text(0), s.col_double(1)};
}

}  // namespace kv::returns::detail
