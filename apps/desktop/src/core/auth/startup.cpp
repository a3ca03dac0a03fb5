#include "core/auth/startup.hpp"

namespace kv::auth {

Status prepare_permissions(db::Pool&) { return Ok{}; }

}  // namespace kv::auth
