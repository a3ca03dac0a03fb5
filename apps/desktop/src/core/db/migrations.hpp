// Brings any older shop database up to the full schema, at every start. No version is kept:
// each added column is attempted and the "already there" error dropped.
#pragma once

#include "core/db/pool.hpp"

namespace kv::db {

Status run_migrations(Pool& pool);

}  // namespace kv::db
