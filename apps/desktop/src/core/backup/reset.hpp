// POST /database/reset: the owner empties the shop after typing their password again.
#pragma once

#include "core/auth/caller.hpp"
#include "core/backup/records.hpp"
#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::backup {

// The caller must be an owner and the password theirs; then the tables are emptied with their
// default rows in one transaction, and only after its commit the picture folder is emptied.
Result<json::Value> reset_database(db::Pool& pool, const auth::Caller& caller,
                                   const ClearDatabaseReq& req);

}  // namespace kv::backup
