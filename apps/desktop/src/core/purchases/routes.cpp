// Routes of purchases.
#include "core/http/routes.hpp"

namespace kv::purchases {}  // namespace kv::purchases

namespace kv::http {

void register_purchases_routes(Router&) {}

}  // namespace kv::http
