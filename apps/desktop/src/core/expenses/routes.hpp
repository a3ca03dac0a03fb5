// The routes of expense categories and expenses; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_expenses_routes(Router& router);

}  // namespace kv::http
