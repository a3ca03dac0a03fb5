// Brings any older shop database up to the full schema, at every start. No version is kept:
// each added column is attempted and the "already there" error dropped.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/pool.hpp"

namespace kv::db {

// The data steps (back-fills of what older versions left) run unless `data_steps` is off: the
// start passes off for data a full repair run found sound (startup/repairs.hpp).
Status run_migrations(Pool& pool, bool data_steps = true);

// How many steps the migrations hold: a new one makes the start-up repairs run once.
std::size_t migration_step_count();

// The schema statements of the migrations in their order, the data steps between them left
// out: what any start must at least run (the start-up benchmark's bare baseline).
std::vector<std::string_view> migration_schema_sql();

}  // namespace kv::db
