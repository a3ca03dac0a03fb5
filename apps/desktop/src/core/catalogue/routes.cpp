// Product routes. Every handler checks, in this order: the token, the path, the query or body,
// the permission; then it calls the work. The picture download needs no token.
#include "core/http/routes.hpp"
#include "core/auth/caller.hpp"
#include "core/catalogue/product_codes.hpp"
#include "core/catalogue/product_create.hpp"
#include "core/catalogue/product_delete.hpp"
#include "core/catalogue/product_images.hpp"
#include "core/catalogue/product_list.hpp"
#include "core/catalogue/product_update.hpp"
#include "core/catalogue/records.hpp"
#include "core/http/decode.hpp"

namespace kv::catalogue {

namespace {

using http::App;
using http::Reply;
using http::Request;

constexpr std::string_view kRead = "products.read";
constexpr std::string_view kWrite = "products.write";

Reply list_products_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto query = http::decode_query<ProductListQuery>(req);
  if (!query) return http::error_reply(query.error());
  if (auto allowed = auth::require_permission(*caller, kRead); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(list_products(app.db(), *query));
}

Reply create_product_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto body = http::decode_body<ProductInput>(req);
  if (!body) return http::error_reply(body.error());
  if (auto allowed = auth::require_permission(*caller, kWrite); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(create_product(app.db(), *body));
}

Reply next_sku_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  if (auto allowed = auth::require_permission(*caller, kRead); !allowed) {
    return http::error_reply(allowed.error());
  }
  auto conn = app.db().acquire();
  if (!conn) return http::error_reply(conn.error());
  return http::respond(next_sku_preview(conn->get()));
}

Reply update_product_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto id = http::path_param(req, "id");
  if (!id) return http::error_reply(id.error());
  auto body = http::decode_body<ProductInput>(req);
  if (!body) return http::error_reply(body.error());
  if (auto allowed = auth::require_permission(*caller, kWrite); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(update_product(app.db(), *id, *body));
}

Reply delete_product_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto id = http::path_param(req, "id");
  if (!id) return http::error_reply(id.error());
  if (auto allowed = auth::require_permission(*caller, kWrite); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(deactivate_product(app.db(), *id));
}

Reply delete_unit_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto product_id = http::path_param(req, "product_id");
  if (!product_id) return http::error_reply(product_id.error());
  auto unit_id = http::path_param(req, "unit_id");
  if (!unit_id) return http::error_reply(unit_id.error());
  if (auto allowed = auth::require_permission(*caller, kWrite); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(delete_product_unit(app.db(), *product_id, *unit_id));
}

Reply upload_image_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto id = http::path_param(req, "id");
  if (!id) return http::error_reply(id.error());
  auto body = http::decode_body<ImageUploadReq>(req);
  if (!body) return http::error_reply(body.error());
  if (auto allowed = auth::require_permission(*caller, kWrite); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(upload_product_image(app.db(), *id, *body));
}

// Served to plain <img> addresses without a token; the headers keep an uploaded SVG from ever
// running script or being sniffed as something else.
Reply get_image_route(const Request& req, App& app) {
  auto id = http::path_param(req, "id");
  if (!id) return http::error_reply(id.error());
  auto image = read_product_image(app.db(), *id);
  if (!image) return http::error_reply(image.error());
  Reply reply;
  reply.status = 200;
  reply.content_type = image->mime;
  reply.body = std::move(image->bytes);
  reply.headers = {
      {"Cache-Control", "public, max-age=3600"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
  };
  return reply;
}

Reply delete_image_route(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return http::error_reply(caller.error());
  auto id = http::path_param(req, "id");
  if (!id) return http::error_reply(id.error());
  if (auto allowed = auth::require_permission(*caller, kWrite); !allowed) {
    return http::error_reply(allowed.error());
  }
  return http::respond(delete_product_image(app.db(), *id));
}

}  // namespace

}  // namespace kv::catalogue

namespace kv::http {

void register_catalogue_routes(Router& router) {
  using namespace kv::catalogue;
  router.add("GET", "/products", list_products_route);
  router.add("POST", "/products", create_product_route);
  router.add("GET", "/products/next-sku", next_sku_route);
  router.add("PUT", "/products/{id}", update_product_route);
  router.add("DELETE", "/products/{id}", delete_product_route);
  router.add("DELETE", "/products/{product_id}/units/{unit_id}", delete_unit_route);
  router.add("GET", "/products/{id}/image", get_image_route);
  router.add("POST", "/products/{id}/image", upload_image_route, http::kPictureBodyLimit);
  router.add("DELETE", "/products/{id}/image", delete_image_route);
}

}  // namespace kv::http
