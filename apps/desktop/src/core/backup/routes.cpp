// Routes of master-data document, database archive, restore upload, reset.
#include "core/http/routes.hpp"

namespace kv::backup {}  // namespace kv::backup

namespace kv::http {

void register_backup_routes(Router&) {}

}  // namespace kv::http
