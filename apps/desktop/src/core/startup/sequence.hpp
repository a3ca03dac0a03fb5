// The start-up sequence of the shop: pending restore, the database and its migrations, seeding
// and repairs, then the permission cache. It sits above the areas and calls down into db, auth
// and catalogue; the server start runs it once and then serves.
#pragma once

#include <filesystem>
#include <optional>

#include "core/db/pool.hpp"

namespace kv::startup {

// Pending restore, data folder, pool, base script, migrations, the product-code counter,
// seeding and repairs; hands back the pool. Errors carry the failing step's own text.
Result<db::PoolPtr> init_db();

// The role-permission table seeded and the process-wide permission cache filled.
Status prepare_permissions(db::Pool& pool);

// The shop's database file was not there but its log (or index) was: someone took the file
// away, and the start made a new shop. `kept_log` is where the log was kept (empty when it held
// nothing). Set by this process's start, else nothing.
struct LostDatabase {
  std::filesystem::path database;
  std::filesystem::path kept_log;
};
std::optional<LostDatabase> lost_database();

// Once per process before the API server binds: the data folder taken for this process
// (db::lock_data_dir), then both of the above. The error text is the whole fatal message: the
// folder's refusal when another running program holds it or its file system takes no locks (with
// their statuses), else "Failed to init database: ..." or "Failed to start server: ...".
Result<db::PoolPtr> start_up();

}  // namespace kv::startup
