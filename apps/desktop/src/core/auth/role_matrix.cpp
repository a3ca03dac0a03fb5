/*
 * Translates between the stored permission table and the JSON of the role-permission routes.
 * Reading goes straight to the table on one pooled connection. Writing first filters the body into
 * plain sets, so a bad body fails before a connection is taken, then rewrites the table and
 * refreshes the cache.
 */
#include "core/auth/role_matrix.hpp"

#include "core/auth/permissions.hpp"
#include "core/db/transaction.hpp"

namespace kv::auth {

Result<json::Value> role_matrix(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto map = load_role_permissions(conn->get());
  if (!map) return std::move(map).error();
  Result<json::Value> out = json::Value::object();
  for (std::string_view role : kAllRoles) {
    json::Array names;
    if (auto it = map->find(role); it != map->end()) {
      for (const auto& name : it->second) names.emplace_back(name);
    }
    (*out)[role] = json::Value(std::move(names));
  }
  return out;
}

Status update_role_matrix(db::Pool& pool, const json::Value& body) {
  const json::Value* permissions = body.find("permissions");
  if (!permissions || !permissions->is_object()) {
    return bad_request("Format permissions tidak valid");
  }
  std::map<std::string, PermissionSet> enabled;
  for (std::string_view role : kAllRoles) {
    if (role == "owner") continue;
    // The entry is made before the list is looked at, so a role left out of the body gets an empty
    // set and loses its permissions.
    PermissionSet& set = enabled[std::string(role)];
    const json::Value* list = permissions->find(role);
    if (!list || !list->is_array()) continue;
    for (const auto& item : list->as_array()) {
      if (item.is_string() && is_permission(item.as_string())) set.insert(item.as_string());
    }
  }

  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  {
    auto tx = db::Transaction::begin(conn->get());
    if (!tx) return std::move(tx).error();
    KV_TRY(write_role_matrix(tx->conn(), enabled));
    KV_TRY(tx->commit());
  }
  // Runs after the commit, so an error here leaves the new matrix stored.
  return reload_permission_cache(conn->get());
}

}  // namespace kv::auth
