// The routes of sales, payment methods, parked carts and shifts; core/app/routes.cpp assembles
// them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_sales_routes(Router& router);

}  // namespace kv::http
