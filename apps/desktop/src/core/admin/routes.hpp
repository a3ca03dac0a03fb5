// The routes of store settings, first-run setup and users; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_admin_routes(Router& router);

}  // namespace kv::http
