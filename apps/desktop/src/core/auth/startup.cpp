/*
 * Seeds before loading, on one pooled connection, so the map put in the cache includes the default
 * pairs just written.
 */
#include "core/auth/startup.hpp"

#include "core/auth/permissions.hpp"

namespace kv::auth {

Status prepare_permissions(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  KV_TRY(seed_role_permissions(conn->get()));
  auto map = load_role_permissions(conn->get());
  if (!map) return std::move(map).error();
  set_permission_cache(std::move(*map));
  return Ok{};
}

}  // namespace kv::auth
