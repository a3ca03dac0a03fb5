#include "core/auth/permissions.hpp"

namespace kv::auth {

Status seed_role_permissions(db::Connection&) { return Ok{}; }

}  // namespace kv::auth
