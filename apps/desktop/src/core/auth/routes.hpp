// The routes of login, the current user and the password; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_auth_routes(Router& router);

}  // namespace kv::http
