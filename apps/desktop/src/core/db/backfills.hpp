// Data steps that run inside the migrations; each finds its own work by a query, so a repeated
// run does nothing new. All are set-based so that a large shop starts fast.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"

namespace kv::db {

// Base units without a selling price take their product's prices.
Status backfill_base_unit_prices(Connection& conn);

// Sales stored before their tax rate was kept get the rate their own figures give (see
// kSaleTaxRateSql).
Status backfill_sale_tax_rates(Connection& conn);

// The tax rate of the sale `s`: its stored tax_rate, else the rate its own figures give. No tax
// is rate 0; the settings' rate when it reproduces the stored tax (the tax rounded from it);
// else the tax against the taxable amount (max(subtotal - discount, 0)). Joins nothing: the
// settings row is read by a subquery.
inline constexpr std::string_view kSaleTaxRateSql =
    "COALESCE(s.tax_rate, CASE WHEN typeof(s.tax_amount) NOT IN ('integer', 'real') OR "
    "s.tax_amount <= 0 THEN 0.0 WHEN EXISTS (SELECT 1 FROM app_settings st WHERE st.id = 1 AND "
    "st.tax_rate > 0 AND ABS(round(st.tax_rate * MAX(s.subtotal - s.discount, 0) / 100) - "
    "s.tax_amount) < 1e-6) THEN (SELECT st.tax_rate FROM app_settings st WHERE st.id = 1) "
    "WHEN s.subtotal - s.discount > 0 THEN s.tax_amount * 100.0 / (s.subtotal - s.discount) "
    "ELSE 0.0 END)";

// 'Pemakaian Barang' and 'Selisih Persediaan' exist under their exact names.
Status ensure_fixed_expense_category(Connection& conn, const char* name);

// Every goods product with stock but no cost layer gets one 'opening' layer holding its stock
// at its buying price. Safe to call at any time, e.g. right after products are created.
Status create_opening_layers(Connection& conn);

}  // namespace kv::db
