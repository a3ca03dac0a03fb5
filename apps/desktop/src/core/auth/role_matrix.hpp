// The permission matrix as the role-permission routes read and write it.
#pragma once

#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::auth {

// {"kasir": [...], "manager": [...], "owner": [...], "pembelian": [...]}: the enabled pairs as
// the table holds them (not the cache).
Result<json::Value> role_matrix(db::Pool& pool);

// Takes body.permissions (400 "Format permissions tidak valid" unless an object) and rewrites
// manager, kasir and pembelian in one transaction; then refreshes the permission cache.
// A role member that is not an array clears the role; unknown names and non-strings are
// dropped; the owner member is ignored.
Status update_role_matrix(db::Pool& pool, const json::Value& body);

}  // namespace kv::auth
