#include "core/app/routes.hpp"

#include "core/admin/routes.hpp"
#include "core/app/system_routes.hpp"
#include "core/auth/caller.hpp"
#include "core/auth/routes.hpp"
#include "core/auth/tokens.hpp"
#include "core/backup/routes.hpp"
#include "core/catalogue/routes.hpp"
#include "core/debts/routes.hpp"
#include "core/expenses/routes.hpp"
#include "core/masterdata/routes.hpp"
#include "core/purchases/routes.hpp"
#include "core/reports/routes.hpp"
#include "core/returns/routes.hpp"
#include "core/sales/routes.hpp"
#include "core/stock/routes.hpp"

namespace kv::http {

namespace {

// The routes anyone may call; every other one needs a token, and a request without a good
// one is refused on its head, before any of its body is read. A browser's download of the
// database archive carries its ticket instead of a token.
const std::vector<std::pair<std::string, std::string>>& open_routes() {
  static const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/health"},
      {"GET", "/local-ips"},
      {"POST", "/auth/login"},
      {"GET", "/settings"},
      {"POST", "/setup"},
      {"GET", "/products/{id}/image"},
      {"GET", "/database/backup/download"},
  };
  return routes;
}

// On every route that needs a token, before any body byte: the token. The handler still runs
// auth::require_caller whole (the user row). A route with a large body names its access, and
// its caller's row and that access are checked here too (on a worker: it reads the database).
Status check_head(const Request& head, const Route& route, App& app) {
  if (!route.access.empty()) return auth::admit_before_body(head, app, route.access);
  auto claims = auth::extract_bearer_claims(head.header("Authorization"));
  if (!claims) return std::move(claims).error();
  return Ok{};
}

}  // namespace

Router build_router() {
  Router router;
  register_system_routes(router);
  register_auth_routes(router);
  register_admin_routes(router);
  register_catalogue_routes(router);
  register_masterdata_routes(router);
  register_stock_routes(router);
  register_sales_routes(router);
  register_purchases_routes(router);
  register_debts_routes(router);
  register_returns_routes(router);
  register_expenses_routes(router);
  register_reports_routes(router);
  register_backup_routes(router);
  router.check_heads(check_head, open_routes());
  return router;
}

}  // namespace kv::http
