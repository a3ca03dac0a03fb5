// Product routes. Every handler checks, in this order: the token, the path, the query or body,
// the permission; then it calls the work. The picture download needs no token.
#include "core/catalogue/routes.hpp"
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

// Asked for by the list and the SKU preview; every route that changes something asks for kWrite
// instead.
constexpr std::string_view kRead = "products.read";
constexpr std::string_view kWrite = "products.write";

// The whole list follows the socket: it is made a batch at a time as the client reads it.
class ProductListSource : public http::BodySource {
 public:
  // Takes the writer over: list_products_route gives up its own handle, and from then on only this
  // source drives it.
  explicit ProductListSource(std::unique_ptr<ProductListWriter> writer)
      : writer_(std::move(writer)) {}
  bool next(std::string& out) override { return writer_->next(out); }
  // A reply that is already under way can't turn into an error reply, so a failure while rows are
  // being written is reported through here.
  bool failed() const override { return writer_->failed(); }

 private:
  // Sole owner of the writer, which therefore lives exactly as long as the reply's source, well
  // past the return of the handler.
  std::unique_ptr<ProductListWriter> writer_;
};

// Answers in one of two ways: an unpaged query is streamed through ProductListSource, a paged one
// is built as one text by list_products and sent as an ordinary body.
Reply list_products_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kRead, http::decode_query<ProductListQuery>);
  if (!in) return http::error_reply(in.error());
  if (!product_list_sql(in->input).paged) {
    // Opened before the reply exists, so a failure to open still reaches the client as a proper
    // error reply.
    auto writer = ProductListWriter::open(app.pool, in->input);
    if (!writer) return http::error_reply(writer.error());
    // The body stays empty because the text comes from the source set on the next line; this call
    // supplies the rest of a JSON reply.
    Reply reply = http::json_text_response("");
    reply.source = std::make_shared<ProductListSource>(std::move(writer).value());
    return reply;
  }
  auto text = list_products(app.db(), in->input);
  if (!text) return http::error_reply(text.error());
  return http::json_text_response(std::move(text).value());
}

Reply create_product_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kWrite, http::decode_body<ProductInput>);
  if (!in) return http::error_reply(in.error());
  return http::respond(create_product(app.db(), in->input));
}

Reply next_sku_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kRead, http::decode_nothing);
  if (!in) return http::error_reply(in.error());
  // next_sku_preview works on a connection, not on the pool, so one is acquired here and held by
  // `conn` until the reply has been made.
  auto conn = app.db().acquire();
  if (!conn) return http::error_reply(conn.error());
  return http::respond(next_sku_preview(conn->get()));
}

Reply update_product_route(const Request& req, App& app) {
  // The decoder yields the path id and the body together; the id to update is taken from the path,
  // as ProductInput has no id field of its own.
  auto in = auth::authorize(req, app, kWrite, http::decode_id_and_body<ProductInput>);
  if (!in) return http::error_reply(in.error());
  return http::respond(update_product(app.db(), in->input.id, in->input.body));
}

Reply delete_product_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kWrite, http::decode_id);
  if (!in) return http::error_reply(in.error());
  return http::respond(deactivate_product(app.db(), in->input));
}

// Both ids of a unit address in one value, since authorize takes a single decoder with a single
// result.
struct UnitPath {
  std::string product_id;
  std::string unit_id;
};

// Reads product_id first and stops at the first failure, so when both ids are bad the error is the
// one for product_id.
Result<UnitPath> decode_unit_path(const Request& req) {
  auto product_id = http::path_param(req, "product_id");
  if (!product_id) return std::move(product_id).error();
  auto unit_id = http::path_param(req, "unit_id");
  if (!unit_id) return std::move(unit_id).error();
  return UnitPath{std::move(product_id).value(), std::move(unit_id).value()};
}

Reply delete_unit_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kWrite, decode_unit_path);
  if (!in) return http::error_reply(in.error());
  // Both ids are passed on, so the work function knows which product the unit is supposed to
  // belong to.
  return http::respond(delete_product_unit(app.db(), in->input.product_id, in->input.unit_id));
}

Reply upload_image_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kWrite, http::decode_id_and_body<ImageUploadReq>);
  if (!in) return http::error_reply(in.error());
  return http::respond(upload_product_image(app.db(), in->input.id, in->input.body));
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
  // Has to be the picture's real type: with nosniff set below, the browser won't guess a better
  // one.
  reply.content_type = image->mime;
  reply.body = std::move(image->bytes);
  // With max-age=3600 a browser or shared cache may go on showing a replaced or deleted picture
  // for up to an hour under the same address.
  reply.headers = {
      {"Cache-Control", "public, max-age=3600"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
  };
  return reply;
}

Reply delete_image_route(const Request& req, App& app) {
  auto in = auth::authorize(req, app, kWrite, http::decode_id);
  if (!in) return http::error_reply(in.error());
  return http::respond(delete_product_image(app.db(), in->input));
}

}  // namespace

}  // namespace kv::catalogue

namespace kv::http {

// The names in braces must match the keys the handlers read: decode_unit_path asks for
// "product_id" and "unit_id", get_image_route for "id".
void register_catalogue_routes(Router& router) {
  using namespace kv::catalogue;
  router.add("GET", "/products", list_products_route);
  router.add("POST", "/products", create_product_route);
  router.add("GET", "/products/next-sku", next_sku_route);
  router.add("PUT", "/products/{id}", update_product_route);
  router.add("DELETE", "/products/{id}", delete_product_route);
  router.add("DELETE", "/products/{product_id}/units/{unit_id}", delete_unit_route);
  router.add("GET", "/products/{id}/image", get_image_route);
  // The one route here registered with its own body limit and a permission. The handler still asks
  // for kWrite itself, and using the same constant in both places keeps the two in agreement.
  router.add("POST", "/products/{id}/image", upload_image_route, http::kPictureBodyLimit,
             std::string(kWrite));
  router.add("DELETE", "/products/{id}/image", delete_image_route);
}

}  // namespace kv::http
