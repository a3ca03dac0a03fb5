#include "core/http/routes.hpp"

namespace kv::http {

Router build_router() {
  Router router;
  register_system_routes(router);
  register_auth_routes(router);
  register_admin_routes(router);
  register_catalogue_routes(router);
  register_masterdata_routes(router);
  return router;
}

}  // namespace kv::http
