// The routes of purchases; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_purchases_routes(Router& router);

}  // namespace kv::http
