// The large shop of the catalogue benchmarks: goods "Produk NNNNN" (names shuffled against the
// codes BRG-NNNNN), each with a pcs unit (barcode 899...) and a dus of 24 (barcode 898...) and
// two price tiers. Written set-based.
//
// The history shop of the scale benchmarks (history_seed.cpp): two years of trade up to now in
// `sale_lines` sale lines, four a sale, as the document writers leave them: 5,000 products (one
// in 25 a service), 2,000 customers, 100 suppliers; a purchase line (with its layer) for every
// ten sale lines; 5 % of the sales and purchases on credit with their debts and payments; 1 %
// of the sales and a tenth of the purchases with a return; a correction, a usage and four
// expenses for every 200 sale lines; every goods line with its cost rows and movement. Ids
// have the shape of the program's random UUIDs. Written through prepared statements in one
// transaction into a database the server has made, its indexes made again after the rows.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/db/sqlite.hpp"

namespace kvbench {

// Into an open database, inside the caller's transaction.
kv::Status seed_large_shop(kv::db::Connection& conn, int products);

// Into the database file of a data folder the server has created: one transaction, then ANALYZE.
kv::Status write_large_shop(const std::filesystem::path& db_file, int products);

kv::Status write_history_shop(const std::filesystem::path& db_file, std::int64_t sale_lines);

}  // namespace kvbench
