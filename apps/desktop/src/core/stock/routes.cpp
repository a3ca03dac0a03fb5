// Routes of stock corrections and stock usage.
#include "core/http/routes.hpp"

namespace kv::stock {}  // namespace kv::stock

namespace kv::http {

void register_stock_routes(Router&) {}

}  // namespace kv::http
