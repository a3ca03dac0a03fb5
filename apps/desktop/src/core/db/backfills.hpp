// Data steps that run inside the migrations; each finds its own work by a query, so a repeated
// run does nothing new. All are set-based so that a large shop starts fast.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::db {

// Base units without a selling price take their product's prices.
Status backfill_base_unit_prices(Connection& conn);

// 'Pemakaian Barang' and 'Selisih Persediaan' exist under their exact names.
Status ensure_fixed_expense_category(Connection& conn, const char* name);

// Every goods product with stock but no cost layer gets one 'opening' layer holding its stock
// at its buying price. Safe to call at any time, e.g. right after products are created.
Status create_opening_layers(Connection& conn);

}  // namespace kv::db
