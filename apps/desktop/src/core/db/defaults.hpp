// The rows a shop starts with: payment methods, unit presets, expense categories. Run at every
// start and again by the database reset.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::db {

// Inserts the ten presets only into an empty table; a failed insert is skipped.
Status seed_unit_presets(Connection& conn);
// Inserts the six categories only into an empty table; the first failed insert stops it.
Status seed_expense_categories(Connection& conn);
// Restores each of the nine built-in methods whose id is missing; stored ones stay as they are.
Status seed_payment_methods(Connection& conn);

// The three in their fixed order.
Status seed_default_rows(Connection& conn);

}  // namespace kv::db
