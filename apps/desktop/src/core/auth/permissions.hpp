// Roles, permission ids, the role_permissions table and the process-wide permission cache.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::auth {

// Creates role_permissions when missing and writes the built-in defaults for missing pairs.
Status seed_role_permissions(db::Connection& conn);

}  // namespace kv::auth
