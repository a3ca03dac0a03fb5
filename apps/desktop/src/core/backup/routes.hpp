// The routes of master-data export and import, the database archive, restore and reset;
// core/app/routes.cpp assembles them.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_backup_routes(Router& router);

}  // namespace kv::http
