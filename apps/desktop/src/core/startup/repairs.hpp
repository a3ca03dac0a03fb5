// Repairs of known inconsistencies, run at every start after the seeding. Each writes only the
// rows that are wrong, so a start over sound data writes nothing.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::startup {

// Purchase layers and the cost records taken from them get their purchase line's unit cost.
Status repair_layer_costs(db::Connection& conn);

// Credit sales and purchases whose debt shows paid above its amount (returns taken before a
// return's cash refund was recorded) are settled again: the excess becomes their returns' cash
// refund.
Status settle_overpaid_debts(db::Connection& conn);

// Stock movements whose sale or purchase is gone.
Status delete_orphan_movements(db::Connection& conn);

}  // namespace kv::startup
