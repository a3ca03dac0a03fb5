// Routes of receivables, payables and their payments.
#include "core/http/routes.hpp"

namespace kv::debts {}  // namespace kv::debts

namespace kv::http {

void register_debts_routes(Router&) {}

}  // namespace kv::http
