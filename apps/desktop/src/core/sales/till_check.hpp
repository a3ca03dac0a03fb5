// The till's own check of a sale it sends with the total it shows: every line is still on sale
// and that total is the one the sale would store. Otherwise the sale is refused with 409 and the
// figures of now, so the till prices its cart again before it takes any money.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/sales/pricing.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

inline constexpr int kTillConflictStatus = 409;
inline constexpr std::string_view kTillLinesGoneText = "Produk di keranjang tidak tersedia lagi";
inline constexpr std::string_view kTillTotalChangedText = "Total penjualan berubah";
// Totals within this of each other show the same rupiah.
inline constexpr double kTillTotalTolerance = 0.005;

// The error of a refusal: status 409, its message a JSON object {message, tax_enabled, tax_rate,
// total (null when lines are gone), unavailable (the product ids of the lines no longer on
// sale, in request order, each once)}; the route answers it as JSON.
//
// Lines whose product is gone or switched off, or whose unit is not (or no longer) one of the
// product's: 409 with kTillLinesGoneText. Reads only; errors of the reads: 500.
Status check_till_lines(db::Connection& conn, const std::vector<CartItemInput>& items);

// The sale's total against the one the till showed: 409 with kTillTotalChangedText when they
// differ by more than kTillTotalTolerance.
Status check_till_total(double expected, const SaleTotals& totals, const TaxSettings& tax);

}  // namespace kv::sales
