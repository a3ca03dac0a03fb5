/*
 * Builds the one router that requests are matched against: each area adds its own routes to the
 * same table, in the order of the calls, and the caller receives it by value.
 */
#include "core/http/routes.hpp"

namespace kv::http {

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
  return router;
}

}  // namespace kv::http
