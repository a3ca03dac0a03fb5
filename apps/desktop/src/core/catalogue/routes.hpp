// The routes of products, units, codes and pictures; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_catalogue_routes(Router& router);

}  // namespace kv::http
