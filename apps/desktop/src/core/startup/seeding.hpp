// Start-up seeding and repairs, run at every start after the migrations.
#pragma once

#include "core/db/pool.hpp"

namespace kv::startup {

// First owner, sample catalogue and its patches, default rows, role permissions; then, unless
// the data is known to be sound (repairs.hpp), unit merge, repairs and opening layers, and the
// mark that they ran. Each group in a transaction of its own.
Status seed_and_repair(db::Pool& pool);

}  // namespace kv::startup
