// The routes of the dashboard and the reports; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_reports_routes(Router& router);

}  // namespace kv::http
