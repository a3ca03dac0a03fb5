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

// Pieces of kSaleTaxRateSql over the sale `s`: its taxable amount, the rate its figures give
// (tax against the taxable amount), whether a rate reproduces its stored tax (the tax rounded
// from it), and the whole or half rate nearest that ratio when one reproduces the tax, else the
// ratio itself: a shop charges 10 or 11 %, and 33 on 333 is 10 % rounded, not 9.9099... %.
#define KV_SALE_TAXABLE "MAX(s.subtotal - s.discount, 0)"
#define KV_SALE_TAX_RATIO "(s.tax_amount * 100.0 / " KV_SALE_TAXABLE ")"
#define KV_RATE_REPRODUCES_TAX(rate) \
  "ABS(round(" rate " * " KV_SALE_TAXABLE " / 100) - s.tax_amount) < 1e-6"
#define KV_SALE_WHOLE_RATE "round(" KV_SALE_TAX_RATIO ")"
#define KV_SALE_HALF_RATE "(round(" KV_SALE_TAX_RATIO " * 2) / 2.0)"
#define KV_SALE_NEAT_RATE                                                   \
  "CASE WHEN " KV_RATE_REPRODUCES_TAX(                                      \
      KV_SALE_WHOLE_RATE) " THEN " KV_SALE_WHOLE_RATE                       \
                          " WHEN " KV_RATE_REPRODUCES_TAX(                  \
                              KV_SALE_HALF_RATE) " THEN " KV_SALE_HALF_RATE \
                                                 " ELSE " KV_SALE_TAX_RATIO " END"

// The tax rate of the sale `s`: its stored tax_rate, else the rate its own figures give. No tax
// is rate 0; the settings' rate when it reproduces the stored tax; else the whole or half rate
// that does (KV_SALE_NEAT_RATE), else the tax against the taxable amount. Joins nothing: the
// settings row is read by a subquery.
inline constexpr std::string_view kSaleTaxRateSql =
    "COALESCE(s.tax_rate, CASE WHEN typeof(s.tax_amount) NOT IN ('integer', 'real') OR "
    "s.tax_amount <= 0 THEN 0.0 WHEN EXISTS (SELECT 1 FROM app_settings st WHERE st.id = 1 AND "
    "st.tax_rate > 0 AND " KV_RATE_REPRODUCES_TAX("st.tax_rate") ") THEN (SELECT st.tax_rate "
    "FROM app_settings st WHERE st.id = 1) WHEN s.subtotal - s.discount > 0 THEN " KV_SALE_NEAT_RATE
    " ELSE 0.0 END)";

// Sales whose rate an older back-fill took as the raw ratio of their figures get the whole or
// half rate that reproduces their tax instead.
Status rerate_ratio_tax_rates(Connection& conn);

// Returns of sales paid at once that refunded "tunai" handed back their whole total; those
// stored before the refund was recorded for them hold 0.
Status backfill_cash_sale_refunds(Connection& conn);

// Returns of purchases paid "tunai" got their whole total back from the supplier in cash; those
// stored before the refund was recorded for them hold 0.
Status backfill_cash_purchase_refunds(Connection& conn);

// 'Pemakaian Barang' and 'Selisih Persediaan' exist under their exact names.
Status ensure_fixed_expense_category(Connection& conn, const char* name);

// Every goods product with stock but no cost layer gets one 'opening' layer holding its stock
// at its buying price. Safe to call at any time, e.g. right after products are created.
Status create_opening_layers(Connection& conn);

}  // namespace kv::db
