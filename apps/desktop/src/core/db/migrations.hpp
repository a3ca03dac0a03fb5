// Brings any older shop database up to the full schema, at every start. No version is kept:
// each added column is attempted and the "already there" error dropped.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/pool.hpp"

namespace kv::db {

// The back-fills among the data steps (passes over every product for what older versions left)
// run unless `back_fills` is off: the start passes off for data a full repair run found sound
// (startup/repairs.hpp).
Status run_migrations(Pool& pool, bool back_fills = true);

// How many steps the migrations hold: a new one makes the start-up repairs run once.
std::size_t migration_step_count();

// The schema statements of the migrations in their order, the data steps between them left
// out: what any start must at least run (the start-up benchmark's bare baseline).
std::vector<std::string_view> migration_schema_sql();

}  // namespace kv::db
