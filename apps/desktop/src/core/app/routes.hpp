// The route table: each area registers its own routes.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

Router build_router();

// Areas (each in its own routes.cpp).
void register_system_routes(Router& router);
void register_auth_routes(Router& router);
void register_admin_routes(Router& router);
void register_catalogue_routes(Router& router);
void register_masterdata_routes(Router& router);
void register_stock_routes(Router& router);
void register_sales_routes(Router& router);
void register_purchases_routes(Router& router);
void register_debts_routes(Router& router);
void register_returns_routes(Router& router);
void register_expenses_routes(Router& router);
void register_reports_routes(Router& router);
void register_backup_routes(Router& router);

}  // namespace kv::http
