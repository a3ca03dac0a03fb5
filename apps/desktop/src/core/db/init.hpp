// Database start-up: pending restore, data folder, pool, base script, migrations, seeding.
#pragma once

#include "core/db/pool.hpp"

namespace kv::db {

// Prepares the shop database and hands back the pool. Called once per process, before the
// API server binds; any error is fatal to the caller.
Result<PoolPtr> init_db();

}  // namespace kv::db
