// Roles, permission ids, the role_permissions table and the process-wide permission cache.
//
// The cache is empty at process start (has_permission then answers from the built-in
// defaults), set once by the server start, and replaced as a whole after every committed
// matrix change. The owner is always allowed, whatever the table says.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"

namespace kv::auth {

// In this order: seeding, loading and the matrix change walk them so.
inline constexpr std::array<std::string_view, 4> kAllRoles = {"owner", "manager", "kasir",
                                                              "pembelian"};
inline constexpr std::array<std::string_view, 23> kAllPermissions = {
    "sales.create",     "sales.view",       "sales.delete",      "products.read",
    "products.write",   "categories.write", "customers.read",    "customers.write",
    "suppliers.read",   "suppliers.write",  "purchases.read",    "purchases.write",
    "purchases.delete", "receivables.read", "receivables.write", "payables.read",
    "payables.write",   "reports.read",     "expenses.read",     "expenses.write",
    "settings.write",   "users.write",      "pending.write"};

using PermissionSet = std::set<std::string, std::less<>>;
// Role -> enabled permissions. Always holds the four roles; rows of other roles come in under
// their own key.
using PermissionMap = std::map<std::string, PermissionSet, std::less<>>;

bool is_permission(std::string_view name);

// The built-in set of a role; empty for anything that is not one of the four roles.
PermissionSet default_role_permissions(std::string_view role);

// Owner: always. Otherwise the cache, or the built-in defaults while the cache is unset.
bool has_permission(std::string_view role, std::string_view permission);

// Creates role_permissions when missing and writes the built-in defaults for missing pairs
// (existing pairs keep their value); then reloads the cache.
Status seed_role_permissions(db::Connection& conn);

// The enabled pairs of the table (enabled = 1 exactly).
Result<PermissionMap> load_role_permissions(db::Connection& conn);

// Reads the table and swaps the cache's content; on error the cache keeps what it had.
Status reload_permission_cache(db::Connection& conn);

// Sets the cache once per process; a later call leaves it as it is and answers false.
bool set_permission_cache(PermissionMap map);

// Rewrites the matrix of manager, kasir and pembelian (all 23 pairs of each: enabled exactly
// when named in `enabled`). The owner's rows are never written. Runs on the caller's
// transaction.
Status write_role_matrix(db::Connection& conn, const std::map<std::string, PermissionSet>& enabled);

}  // namespace kv::auth
