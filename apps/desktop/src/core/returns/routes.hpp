// The routes of sale and purchase returns; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_returns_routes(Router& router);

}  // namespace kv::http
