// Start-up seeding and repairs, run at every start after the migrations.
#pragma once

#include "core/db/pool.hpp"

namespace kv::db {

Status seed_and_repair(Pool& pool);

}  // namespace kv::db
