// The routes of stock corrections and internal usage; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_stock_routes(Router& router);

}  // namespace kv::http
