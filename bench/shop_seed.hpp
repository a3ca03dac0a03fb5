// The large shop of the catalogue benchmarks: goods "Produk NNNNN" (names shuffled against the
// codes BRG-NNNNN), each with a pcs unit (barcode 899...) and a dus of 24 (barcode 898...) and
// two price tiers. Written set-based into an open database.
#pragma once

#include "core/db/sqlite.hpp"

namespace kvbench {

kv::Status seed_large_shop(kv::db::Connection& conn, int products);

}  // namespace kvbench
