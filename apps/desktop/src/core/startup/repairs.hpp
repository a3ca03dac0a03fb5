// Repairs of known inconsistencies, run after the seeding when the data is not known to be
// sound. Each writes only the rows that are wrong, so a run over sound data writes nothing.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::startup {

// Purchase layers and the cost records taken from them get their purchase line's unit cost.
Status repair_layer_costs(db::Connection& conn);

// Credit sales and purchases whose debt shows paid above its amount (returns taken before a
// return's cash refund was recorded), or whose return refunded more than its own total (what
// the first version of this repair left), are settled: the excess becomes the cash refund of
// the document's returns, newest first, each up to its own total, so that every return can be
// saved again and deleted; what no return can carry stays on the debt, paid above its amount.
// The debt and its document follow. Refunds within their totals are never recomputed.
Status settle_overpaid_debts(db::Connection& conn);

// Stock movements whose sale or purchase is gone.
Status delete_orphan_movements(db::Connection& conn);

// The repairs read every cost record and movement, so they run only while the data is not known
// to be sound: the mark a full run leaves names the repairs, the schema and the database file
// (device and inode) it was made for. A new repair or migration step and a database file put in
// place of another (a restore, a copied data folder) each find no mark of their own, and the
// full run follows once.
Result<bool> data_known_sound(db::Connection& conn);
Status mark_data_sound(db::Connection& conn);

// Makes the next start run every repair, for whoever rewrites the data outside the program's
// own writes. Plain SQL for any handle on the file.
inline constexpr const char* kForgetSoundDataSql = "DELETE FROM data_checks";

}  // namespace kv::startup
