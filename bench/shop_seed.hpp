// The large shop of the catalogue benchmarks: goods "Produk NNNNN" (names shuffled against the
// codes BRG-NNNNN), each with a pcs unit (barcode 899...) and a dus of 24 (barcode 898...) and
// two price tiers. Written set-based.
#pragma once

#include <filesystem>

#include "core/db/sqlite.hpp"

namespace kvbench {

// Into an open database, inside the caller's transaction.
kv::Status seed_large_shop(kv::db::Connection& conn, int products);

// Into the database file of a data folder the server has created: one transaction, then ANALYZE.
kv::Status write_large_shop(const std::filesystem::path& db_file, int products);

}  // namespace kvbench
