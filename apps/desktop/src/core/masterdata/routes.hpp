// The routes of categories, unit presets, customers and suppliers; core/app/routes.cpp assembles
// them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_masterdata_routes(Router& router);

}  // namespace kv::http
