/*
 * Decides which role may do what, from a role_permissions table with built-in defaults behind it,
 * and answers permission checks from memory. Seeding creates the table and fills in its rows,
 * loading turns the enabled rows into a map, and set_permission_cache publishes such a map for the
 * process. Until that happens, checks fall back on the defaults. Writing the matrix changes only
 * the table, so a reload has to follow before checks see the change. The owner role passes every
 * check without a look at the table or the map.
 */
#include "core/auth/permissions.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace kv::auth {

namespace {

// Readers hold the lock shared while they search the map; a reload holds it exclusively only to
// swap in a new one.
struct PermissionCache {
  std::shared_mutex lock;
  PermissionMap map;
};

// Set once, never freed: request threads may read it up to the process's end.
std::atomic<PermissionCache*> g_cache{nullptr};

// Permission index -> whether manager, kasir, pembelian have it by default.
struct DefaultRow {
  bool manager, kasir, pembelian;
};
// Row i belongs to kAllPermissions[i], so a permission added or moved there needs the same change
// here. Too many rows fail to compile, but a missing last row would silently become all false.
constexpr std::array<DefaultRow, kAllPermissions.size()> kDefaults = {{
    {false, true, false},   // sales.create
    {true, true, false},    // sales.view
    {true, true, false},    // sales.delete
    {true, true, true},     // products.read
    {true, false, false},   // products.write
    {true, false, false},   // categories.write
    {true, true, false},    // customers.read
    {true, false, false},   // customers.write
    {true, false, true},    // suppliers.read
    {false, false, true},   // suppliers.write
    {true, false, true},    // purchases.read
    {false, false, true},   // purchases.write
    {false, false, false},  // purchases.delete
    {true, true, false},    // receivables.read
    {true, false, false},   // receivables.write
    {true, false, true},    // payables.read
    {false, false, true},   // payables.write
    {true, false, false},   // reports.read
    {true, false, false},   // expenses.read
    {true, false, false},   // expenses.write
    {false, false, false},  // settings.write
    {false, false, false},  // users.write
    {true, true, false},    // pending.write
}};

// The index must be below kAllPermissions.size(). At index 0 the row is {false, true, false}, so
// kasir gets true and manager false; an unknown role gets false.
bool default_allows(std::string_view role, std::size_t index) {
  const DefaultRow& row = kDefaults[index];
  if (role == "owner") return true;
  if (role == "manager") return row.manager;
  if (role == "kasir") return row.kasir;
  if (role == "pembelian") return row.pembelian;
  return false;
}

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS role_permissions (\n"
    "  role TEXT NOT NULL,\n"
    "  permission TEXT NOT NULL,\n"
    "  enabled INTEGER NOT NULL DEFAULT 1,\n"
    "  PRIMARY KEY (role, permission)\n"
    ")";
constexpr std::string_view kInsert =
    "INSERT INTO role_permissions (role, permission, enabled) VALUES (?, ?, ?)";
constexpr std::string_view kInsertMissing =
    "INSERT INTO role_permissions (role, permission, enabled) VALUES (?, ?, ?) "
    "ON CONFLICT(role, permission) DO NOTHING";
constexpr std::string_view kUpsert =
    "INSERT INTO role_permissions (role, permission, enabled) VALUES (?, ?, ?) "
    "ON CONFLICT(role, permission) DO UPDATE SET enabled = excluded.enabled";

}  // namespace

bool is_permission(std::string_view name) {
  return std::find(kAllPermissions.begin(), kAllPermissions.end(), name) != kAllPermissions.end();
}

PermissionSet default_role_permissions(std::string_view role) {
  PermissionSet out;
  for (std::size_t i = 0; i < kAllPermissions.size(); ++i) {
    if (default_allows(role, i)) out.emplace(kAllPermissions[i]);
  }
  return out;
}

bool has_permission(std::string_view role, std::string_view permission) {
  if (role == "owner") return true;
  PermissionCache* cache = g_cache.load(std::memory_order_acquire);
  // No map is published yet: the defaults answer, and a name outside kAllPermissions is refused.
  if (!cache) {
    auto it = std::find(kAllPermissions.begin(), kAllPermissions.end(), permission);
    return it != kAllPermissions.end() &&
           default_allows(role, static_cast<std::size_t>(it - kAllPermissions.begin()));
  }
  std::shared_lock lock(cache->lock);
  auto found = cache->map.find(role);
  return found != cache->map.end() && found->second.count(permission) > 0;
}

Status seed_role_permissions(db::Connection& conn) {
  KV_TRY(conn.exec(kCreateTable));
  auto rows = conn.query_int("SELECT COUNT(*) FROM role_permissions");
  if (!rows) return std::move(rows).error();
  // A table that already has rows gets only its missing pairs, so stored choices survive a restart
  // and newly added permissions arrive with their defaults.
  std::string_view insert = *rows == 0 ? kInsert : kInsertMissing;
  for (std::string_view role : kAllRoles) {
    for (std::size_t i = 0; i < kAllPermissions.size(); ++i) {
      auto done = conn.execute(insert, role, kAllPermissions[i], default_allows(role, i) ? 1 : 0);
      if (!done) return std::move(done).error();
    }
  }
  return reload_permission_cache(conn);
}

Result<PermissionMap> load_role_permissions(db::Connection& conn) {
  auto stmt = conn.query("SELECT role, permission FROM role_permissions WHERE enabled = 1");
  if (!stmt) return std::move(stmt).error();
  PermissionMap map;
  // Each known role gets an entry even when all its permissions are disabled.
  for (std::string_view role : kAllRoles) map.emplace(std::string(role), PermissionSet{});
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    map[stmt->col_text(0)].insert(stmt->col_text(1));
  }
  return map;
}

Status reload_permission_cache(db::Connection& conn) {
  auto map = load_role_permissions(conn);
  if (!map) return std::move(map).error();
  PermissionCache* cache = g_cache.load(std::memory_order_acquire);
  // With no cache published there is nothing to refresh; the load above still reports a database
  // error.
  if (!cache) return Ok{};
  {
    // The query ran before this lock, so checks never wait for the database, and a failed load
    // leaves the old map in use.
    std::unique_lock lock(cache->lock);
    cache->map.swap(*map);
  }
  // The old content is freed here, outside the lock.
  return Ok{};
}

bool set_permission_cache(PermissionMap map) {
  auto* fresh = new PermissionCache;
  fresh->map = std::move(map);
  PermissionCache* expected = nullptr;
  // Only the first call publishes its map; a later one frees its own copy and returns false. The
  // release half of the ordering makes the filled map visible to threads that load the pointer
  // with acquire.
  if (g_cache.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

// Writes a row for every pair except the owner's, so a role or permission absent from `enabled` is
// stored as 0 rather than left as it was. Names outside the known lists are ignored.
Status write_role_matrix(db::Connection& conn,
                         const std::map<std::string, PermissionSet>& enabled) {
  for (std::string_view role : kAllRoles) {
    if (role == "owner") continue;
    auto mine = enabled.find(std::string(role));
    for (std::string_view name : kAllPermissions) {
      bool on = mine != enabled.end() && mine->second.count(name) > 0;
      auto done = conn.execute(kUpsert, role, name, on ? 1 : 0);
      if (!done) return std::move(done).error();
    }
  }
  return Ok{};
}

}  // namespace kv::auth
