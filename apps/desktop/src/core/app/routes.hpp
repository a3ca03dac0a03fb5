// The route table: every area's routes, the open routes and the head check.
#pragma once

#include "core/http/router.hpp"

namespace kv::http {

Router build_router();

}  // namespace kv::http
