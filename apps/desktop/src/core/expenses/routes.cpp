// Routes of expense categories and expenses.
#include "core/http/routes.hpp"

namespace kv::expenses {}  // namespace kv::expenses

namespace kv::http {

void register_expenses_routes(Router&) {}

}  // namespace kv::http
