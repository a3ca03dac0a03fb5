// Routes of sales, payment methods, parked carts, shifts.
#include "core/http/routes.hpp"

namespace kv::sales {}  // namespace kv::sales

namespace kv::http {

void register_sales_routes(Router&) {}

}  // namespace kv::http
