// Health and the local addresses: the routes of the server itself.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

void register_system_routes(Router& router);

}  // namespace kv::http
