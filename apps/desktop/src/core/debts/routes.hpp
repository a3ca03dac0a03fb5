// The routes of receivables, payables and their payments; core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_debts_routes(Router& router);

}  // namespace kv::http
