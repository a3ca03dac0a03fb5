// Routes of the dashboard and the report views.
#include "core/http/routes.hpp"

namespace kv::reports {}  // namespace kv::reports

namespace kv::http {

void register_reports_routes(Router&) {}

}  // namespace kv::http
