// Who may do what, and the order of the checks: token, then path/query/body, then the
// permission.
#include "fixture.hpp"

namespace mdtest {
namespace {

using Access = MasterData;

// One request of the table. The refusal test further down reuses the type with an empty body and
// sends the body of its own case instead.
struct Route {
  const char* method;
  const char* path;
  const char* body;  // well-formed for the route
};

// The walks below pick up a new row by themselves: it must answer 401 without a token, and 403 to
// each role whose list in PermissionsPerRole does not name it. An allowed POST does its work, so
// the manager and then the owner both create customer C in the same database.
const Route kRoutes[] = {
    {"GET", "/categories", ""},
    {"POST", "/categories", R"({"name":"K","for_type":"both"})"},
    {"PUT", "/categories/x", R"({"name":"K","for_type":"both"})"},
    {"DELETE", "/categories/x", ""},
    {"POST", "/categories/x/deactivate", ""},
    {"POST", "/categories/x/activate", ""},
    {"GET", "/unit-presets", ""},
    {"POST", "/unit-presets", R"({"name":"ons"})"},
    {"DELETE", "/unit-presets/x", ""},
    {"GET", "/customers", ""},
    {"POST", "/customers", R"({"name":"C"})"},
    {"PUT", "/customers/x", R"({"name":"C"})"},
    {"DELETE", "/customers/x", ""},
    {"GET", "/suppliers", ""},
    {"POST", "/suppliers", R"({"name":"S"})"},
    {"PUT", "/suppliers/x", R"({"name":"S"})"},
    {"DELETE", "/suppliers/x", ""},
};

// An empty token leaves the Authorization header out altogether, so the server meets a missing
// token and not an empty one. The JSON content type goes with GET and DELETE too; a POST sent as
// text/plain would stop at 415 before its permission is looked at.
kvtest::Response call(const kvtest::Server& server, const Route& route, const std::string& token,
                      const std::string& body) {
  kvtest::Server::Headers headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return server.request(route.method, route.path, body, headers);
}

TEST_F(Access, EveryRouteWantsAToken) {
  for (const auto& route : kRoutes) {
    auto res = call(server(), route, "", route.body);
    EXPECT_EQ(res.status, 401) << route.method << " " << route.path;
    EXPECT_EQ(res.body, "Missing token");
  }
}

// Allowed means the permission check passed: whatever the work answers, it is not 403.
TEST_F(Access, PermissionsPerRole) {
  struct Case {
    const char* role;
    std::vector<const char*> allowed;  // "METHOD path" of kRoutes; the others must be 403
  };
  // The owner is left out because it has no refusals to list. The texts must match method, one
  // space and path exactly: an entry that matches no route leaves that route expecting 403.
  const Case cases[] = {
      {"manager",
       {"GET /categories", "POST /categories", "PUT /categories/x", "DELETE /categories/x",
        "POST /categories/x/deactivate", "POST /categories/x/activate", "GET /unit-presets",
        "POST /unit-presets", "DELETE /unit-presets/x", "GET /customers", "POST /customers",
        "PUT /customers/x", "DELETE /customers/x", "GET /suppliers"}},
      {"kasir", {"GET /categories", "GET /unit-presets", "GET /customers"}},
      {"pembelian",
       {"GET /categories", "GET /unit-presets", "GET /suppliers", "POST /suppliers",
        "PUT /suppliers/x", "DELETE /suppliers/x"}},
  };
  for (const auto& c : cases) {
    for (const auto& route : kRoutes) {
      std::string name = std::string(route.method) + " " + route.path;
      // The name is a std::string, so find compares the text of each entry and not its pointer.
      bool allowed = std::find(c.allowed.begin(), c.allowed.end(), name) != c.allowed.end();
      auto res = call(server(), route, token(c.role), route.body);
      if (allowed) {
        EXPECT_NE(res.status, 403) << c.role << " " << name << " -> " << res.body;
      } else {
        EXPECT_EQ(res.status, 403) << c.role << " " << name << " -> " << res.body;
        EXPECT_EQ(res.body, "Akses ditolak");
      }
    }
  }
  // The owner passes every check.
  for (const auto& route : kRoutes) {
    EXPECT_NE(call(server(), route, owner(), route.body).status, 403) << route.path;
  }
}

// The cashier may do none of these four writes. If the permission were checked first, each would
// answer 403, so the 422, 400 and 415 prove the order.
TEST_F(Access, MalformedRequestIsRefusedBeforeThePermission) {
  const std::string& kasir = token("kasir");
  struct Case {
    Route route;
    const char* body;
    kvtest::Server::Headers headers;
    int status;
  };
  // In turn: a number where the name must be text, a missing for_type, JSON that is never closed,
  // and good JSON under the wrong content type.
  const Case cases[] = {
      {{"POST", "/customers", ""}, R"({"name":5})", {{"Content-Type", "application/json"}}, 422},
      {{"PUT", "/categories/x", ""},
       R"({"name":"K"})",
       {{"Content-Type", "application/json"}},
       422},
      {{"POST", "/suppliers", ""}, R"({"name":"S")", {{"Content-Type", "application/json"}}, 400},
      {{"POST", "/unit-presets", ""}, R"({"name":"ons"})", {{"Content-Type", "text/plain"}}, 415},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers.emplace_back("Authorization", "Bearer " + kasir);
    auto res = server().request(c.route.method, c.route.path, c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.route.path << " " << res.body;
  }
  // A query string the customer list refuses beats a missing permission too.
  auto query = server().get("/customers?page=abc", token("pembelian"));
  // This role has no access to the customer list, so 400 instead of 403 shows that the query is
  // decoded first.
  EXPECT_EQ(query.status, 400);
  EXPECT_EQ(query.body.rfind("Failed to deserialize query string: ", 0), 0u) << query.body;
  // And a well-formed body from the same caller is refused by the permission.
  auto allowed_shape = server().post("/customers", R"({"name":"C"})", kasir);
  EXPECT_EQ(allowed_shape.status, 403);
  EXPECT_EQ(allowed_shape.body, "Akses ditolak");
}

}  // namespace
}  // namespace mdtest
