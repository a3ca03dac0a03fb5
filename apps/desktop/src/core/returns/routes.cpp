// Routes of sale returns and purchase returns.
#include "core/http/routes.hpp"

namespace kv::returns {}  // namespace kv::returns

namespace kv::http {

void register_returns_routes(Router&) {}

}  // namespace kv::http
