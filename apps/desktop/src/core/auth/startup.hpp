// What the server start needs of access control: the role-permission table seeded and the
// process-wide permission cache filled.
#pragma once

#include "core/db/pool.hpp"

namespace kv::auth {

Status prepare_permissions(db::Pool& pool);

}  // namespace kv::auth
