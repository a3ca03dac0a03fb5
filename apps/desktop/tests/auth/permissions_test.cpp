// Roles and permissions: the seeded table, the cache, and the matrix routes.
#include <gtest/gtest.h>

#include "core/auth/permissions.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"
#include "users.hpp"

namespace {

using kv::auth::has_permission;
using kv::auth::PermissionSet;

// A failed query fails the test and yields -1, which is no count or flag expected here, so the
// caller's own check fails too.
std::int64_t count(kv::db::Connection& conn, const std::string& sql) {
  auto n = conn.query_int(sql);
  EXPECT_TRUE(n.ok()) << sql;
  return n.ok() ? *n : -1;
}

// conn is declared after dir and so destroyed first, before the directory that holds perms.db. The
// constructor only opens the database; seeding is left to each test.
struct Database {
  kvtest::TempDir dir;
  std::unique_ptr<kv::db::Connection> conn;
  Database() {
    auto opened = kv::db::Connection::open((dir.path() / "perms.db").string());
    EXPECT_TRUE(opened.ok());
    conn = std::move(*opened);
  }
};

TEST(RolePermissions, SeedingWritesTheWholeDefaultMatrixOnce) {
  Database db;
  ASSERT_TRUE(kv::auth::seed_role_permissions(*db.conn).ok());
  // Pairs that are switched off are stored as rows too: 4 roles x 23 permissions = 92, of which 23
  // + 16 + 7 + 7 = 53 are enabled.
  EXPECT_EQ(count(*db.conn, "SELECT COUNT(*) FROM role_permissions"), 92);
  for (const auto& [role, enabled] : std::vector<std::pair<std::string, int>>{
           {"owner", 23}, {"manager", 16}, {"kasir", 7}, {"pembelian", 7}}) {
    EXPECT_EQ(
        count(*db.conn,
              "SELECT COUNT(*) FROM role_permissions WHERE enabled = 1 AND role = '" + role + "'"),
        enabled)
        << role;
    EXPECT_EQ(kv::auth::default_role_permissions(role).size(), static_cast<std::size_t>(enabled));
  }

  // A later start keeps what the owner chose and fills in only missing pairs.
  ASSERT_TRUE(db.conn
                  ->exec("UPDATE role_permissions SET enabled = 0 WHERE role = 'kasir' AND "
                         "permission = 'sales.create';"
                         "DELETE FROM role_permissions WHERE role = 'manager' AND permission = "
                         "'reports.read';"
                         "DELETE FROM role_permissions WHERE role = 'pembelian' AND permission = "
                         "'reports.read'")
                  .ok());
  ASSERT_TRUE(kv::auth::seed_role_permissions(*db.conn).ok());
  // The two deleted rows are back, each with its own default: reports.read returns as 1 for
  // manager but as 0 for pembelian. The kasir row was only switched off, so it still exists and
  // its 0 survives.
  EXPECT_EQ(count(*db.conn, "SELECT COUNT(*) FROM role_permissions"), 92);
  EXPECT_EQ(count(*db.conn,
                  "SELECT enabled FROM role_permissions WHERE role = 'kasir' AND "
                  "permission = 'sales.create'"),
            0);
  EXPECT_EQ(count(*db.conn,
                  "SELECT enabled FROM role_permissions WHERE role = 'manager' AND "
                  "permission = 'reports.read'"),
            1);
  EXPECT_EQ(count(*db.conn,
                  "SELECT enabled FROM role_permissions WHERE role = 'pembelian' AND "
                  "permission = 'reports.read'"),
            0);
}

TEST(RolePermissions, LoadingTakesOnlyEnabledOneAndForeignRoles) {
  Database db;
  ASSERT_TRUE(kv::auth::seed_role_permissions(*db.conn).ok());
  ASSERT_TRUE(db.conn
                  ->exec("UPDATE role_permissions SET enabled = 2 WHERE role = 'kasir' AND "
                         "permission = 'sales.view';"
                         "INSERT INTO role_permissions VALUES ('Kasir', 'reports.read', 1)")
                  .ok());
  auto map = kv::auth::load_role_permissions(*db.conn);
  ASSERT_TRUE(map.ok());
  // The four seeded roles plus 'Kasir' make 5 keys, as role names differ by case. An enabled value
  // of 2 does not count as on, so kasir drops from 7 permissions to 6.
  EXPECT_EQ(map->size(), 5u);
  EXPECT_EQ(map->at("kasir").count("sales.view"), 0u);
  EXPECT_EQ(map->at("kasir").size(), 6u);
  EXPECT_EQ(map->at("Kasir"), PermissionSet{"reports.read"});
}

// One test, since the cache is set at most once per process.
TEST(RolePermissions, CacheAnswersDefaultsUntilSetThenTheTable) {
  EXPECT_TRUE(has_permission("kasir", "sales.create"));
  EXPECT_FALSE(has_permission("kasir", "reports.read"));
  EXPECT_FALSE(has_permission("Kasir", "sales.create"));
  EXPECT_FALSE(has_permission("kasir", "no.such"));
  // The owner's answer does not depend on the name: even one that is no permission passes, while
  // kasir is refused it.
  EXPECT_TRUE(has_permission("owner", "no.such"));

  Database db;
  ASSERT_TRUE(kv::auth::seed_role_permissions(*db.conn).ok());
  ASSERT_TRUE(db.conn
                  ->exec("UPDATE role_permissions SET enabled = 0 WHERE role = 'owner';"
                         "INSERT INTO role_permissions VALUES ('Kasir', 'sales.create', 1)")
                  .ok());
  auto map = kv::auth::load_role_permissions(*db.conn);
  ASSERT_TRUE(map.ok());
  EXPECT_TRUE(kv::auth::set_permission_cache(std::move(*map)));
  // The second call is refused and must leave the first map in place; an empty map would make the
  // kasir and 'Kasir' checks below fail.
  EXPECT_FALSE(kv::auth::set_permission_cache({}));

  // The owner's rows were all set to 0 before loading, yet the owner still passes. 'Kasir' turns
  // from refused to allowed because the loaded map now holds a row for it.
  EXPECT_TRUE(has_permission("owner", "purchases.delete"));
  EXPECT_TRUE(has_permission("kasir", "sales.create"));
  EXPECT_TRUE(has_permission("Kasir", "sales.create"));
  EXPECT_FALSE(has_permission("pembelian", "reports.read"));

  ASSERT_TRUE(db.conn
                  ->exec("UPDATE role_permissions SET enabled = 1 WHERE role = 'pembelian' AND "
                         "permission = 'reports.read'")
                  .ok());
  // The UPDATE reached the table alone, so the old answer stands until the rows are read again.
  // Unlike set_permission_cache(), the reload may replace a cache that is already set.
  EXPECT_FALSE(has_permission("pembelian", "reports.read"));
  ASSERT_TRUE(kv::auth::reload_permission_cache(*db.conn).ok());
  EXPECT_TRUE(has_permission("pembelian", "reports.read"));
}

// Gives the defaults the shape of a matrix reply, with the names in the order normalised()
// produces, so that the two can be compared directly.
kv::json::Value default_matrix() {
  kv::json::Object out;
  for (std::string_view role : kv::auth::kAllRoles) {
    kv::json::Array names;
    for (const auto& name : kv::auth::default_role_permissions(role)) names.emplace_back(name);
    out.emplace(std::string(role), kv::json::Value(std::move(names)));
  }
  return kv::json::Value(std::move(out));
}

// The matrix reply as sorted sets, whatever order the names come in.
kv::json::Value normalised(kv::json::Value matrix) {
  if (!matrix.is_object()) return matrix;
  for (auto& [role, names] : matrix.as_object()) {
    if (!names.is_array()) continue;
    // The set sorts the names and merges repeated ones, so two matrices are equal when each role
    // holds the same names.
    PermissionSet set;
    for (const auto& n : names.as_array()) set.insert(n.as_string());
    names = kv::json::Value(kv::json::Array(set.begin(), set.end()));
  }
  return matrix;
}

// Members are initialised in the order of declaration, and the steps depend on it: the directory,
// the server on it, the user rows, then the logins that need both. add_user() only inserts and
// creates no table itself, so it comes after the server.
class MatrixRoutes : public ::testing::Test {
 protected:
  kvtest::TempDir dir;
  kvtest::Server server{dir.path()};
  std::string owner_id = kvtest::add_user(dir.path(), "bos", "owner123", "owner");
  std::string kasir_id = kvtest::add_user(dir.path(), "siti", "kasir123", "kasir");
  std::string owner = kvtest::login(server, "bos", "owner123");
  std::string kasir = kvtest::login(server, "siti", "kasir123");

  kv::json::Value matrix() {
    auto res = server.get("/role-permissions", kasir);
    EXPECT_EQ(res.status, 200) << res.body;
    return normalised(res.json());
  }
};

TEST_F(MatrixRoutes, FreshDatabaseShowsTheDefaultsToAnyUser) {
  EXPECT_EQ(matrix(), default_matrix());
  EXPECT_EQ(server.get("/role-permissions").body, "Missing token");
}

TEST_F(MatrixRoutes, ChangeRewritesTheThreeRolesAndNeverTheOwner) {
  auto all = kv::auth::default_role_permissions("owner");
  struct Case {
    std::string body;
    PermissionSet manager, kasir, pembelian;
  };
  // Each body replaces the lists of manager, kasir and pembelian as a whole, so a role left out
  // ends up empty. In the second, the unknown name, the number 5 and the repeat are dropped
  // without an error, leaving sales.create. In the third, a plain string in place of an array
  // counts as an empty list. The fourth gives the owner an empty list, which has no effect.
  const Case cases[] = {
      {R"({"permissions":{}})", {}, {}, {}},
      {R"({"permissions":{"kasir":["sales.create","tidak.ada",5,"sales.create"]}})",
       {},
       {"sales.create"},
       {}},
      {R"({"permissions":{"kasir":"sales.create","manager":["users.write"]}})",
       {"users.write"},
       {},
       {}},
      {R"({"permissions":{"owner":[],"pembelian":["reports.read"]},"extra":1})",
       {},
       {},
       {"reports.read"}},
  };
  // The bodies run against one server, each on top of the last: the sales.create that the second
  // gives kasir must be gone after the third.
  for (const auto& c : cases) {
    auto res = server.put("/role-permissions", c.body, owner);
    ASSERT_EQ(res.status, 200) << c.body << " " << res.body;
    EXPECT_EQ(res.body, R"({"success":true})");
    auto m = matrix();
    auto as_value = [](const PermissionSet& s) {
      return kv::json::Value(kv::json::Array(s.begin(), s.end()));
    };
    EXPECT_EQ(*m.find("owner"), as_value(all)) << c.body;
    EXPECT_EQ(*m.find("manager"), as_value(c.manager)) << c.body;
    EXPECT_EQ(*m.find("kasir"), as_value(c.kasir)) << c.body;
    EXPECT_EQ(*m.find("pembelian"), as_value(c.pembelian)) << c.body;
  }

  // The table is what the next start loads.
  server.stop();
  // The last body left pembelian with reports.read, which it lacks by default, so finding it here
  // shows that the change was saved and that a new start does not go back to the defaults.
  kvtest::Server again(dir.path());
  auto res = again.get("/role-permissions", owner);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(*normalised(res.json()).find("pembelian"),
            kv::json::Value(kv::json::Array{"reports.read"}));
}

TEST_F(MatrixRoutes, ChangeChecksTokenBodyOwnerThenShape) {
  const std::string valid = R"({"permissions":{"kasir":["reports.read"]}})";
  struct Case {
    std::string token, content_type, body;
    int status;
    std::string text;
  };
  // The cashier rows fix the order: a broken body gives 400 and a wrong content type 415 before
  // the role is looked at, while permissions of the wrong type still give 403. Only the owner gets
  // as far as the shape check, where permissions must be an object.
  const Case cases[] = {
      {"", "application/json", valid, 401, "Missing token"},
      {kasir, "application/json", "{", 400, ""},
      {kasir, "text/plain", valid, 415, ""},
      {kasir, "application/json", valid, 403, "Akses ditolak"},
      {kasir, "application/json", R"({"permissions":[]})", 403, "Akses ditolak"},
      {owner, "application/json", R"({"permissions":["kasir"]})", 400,
       "Format permissions tidak valid"},
      {owner, "application/json", R"({"permissions":null})", 400, "Format permissions tidak valid"},
      {owner, "application/json", R"({"kasir":["reports.read"]})", 400,
       "Format permissions tidak valid"},
      {owner, "application/json", R"([{"permissions":{}}])", 400, "Format permissions tidak valid"},
  };
  for (const auto& c : cases) {
    kvtest::Server::Headers headers{{"Content-Type", c.content_type}};
    if (!c.token.empty()) headers.emplace_back("Authorization", "Bearer " + c.token);
    auto res = server.request("PUT", "/role-permissions", c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.body;
    if (!c.text.empty()) {
      EXPECT_EQ(res.body, c.text) << c.body;
    }
  }
  // No refused request may have changed the matrix, not even those whose body was valid.
  EXPECT_EQ(matrix(), default_matrix());
}

// A matrix change acts on the next request of a role, without a restart or a new token.
TEST_F(MatrixRoutes, CashierGainsAndLosesARouteAtOnce) {
  auto refused = server.get("/suppliers", kasir);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Akses ditolak");
  // A body that cannot be decoded is refused as such before the permission is looked at.
  EXPECT_EQ(server.post("/suppliers", "{", kasir).status, 400);

  // The same cashier token is used before and after the change. The new list is complete in
  // itself, so /customers, which neither name covers, stays closed.
  ASSERT_EQ(server
                .put("/role-permissions",
                     R"({"permissions":{"kasir":["sales.create","suppliers.read"]}})", owner)
                .status,
            200);
  EXPECT_EQ(server.get("/suppliers", kasir).status, 200);
  EXPECT_EQ(server.get("/customers", kasir).status, 403);

  ASSERT_EQ(server.put("/role-permissions", R"({"permissions":{}})", owner).status, 200);
  EXPECT_EQ(server.get("/suppliers", kasir).status, 403);
  EXPECT_EQ(server.get("/suppliers", owner).status, 200);
}

}  // namespace
