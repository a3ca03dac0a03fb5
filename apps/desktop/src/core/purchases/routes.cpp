// Routes of purchases.
#include <string>
#include <string_view>
#include <utility>

#include "core/auth/caller.hpp"
#include "core/http/decode.hpp"
#include "core/purchases/purchase_detail.hpp"
#include "core/purchases/purchases.hpp"
#include "core/purchases/records.hpp"
#include "core/purchases/routes.hpp"

namespace kv::http {

namespace {

namespace pu = purchases;

// auth::authorize's order of checks, then the work on one pooled connection.
template <class Decode, class Work>
Reply guarded(const Request& req, App& app, std::string_view permission, Decode decode, Work work) {
  // Permission and input are settled before this function takes a connection, so a refused request
  // does not get as far as acquiring one.
  auto in = auth::authorize(req, app, permission, decode);
  if (!in) return error_reply(in.error());
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  // The connection stays held by the local conn until the reply has been built from the work's
  // result.
  return respond(work(conn->get(), in->caller, in->input));
}

}  // namespace

// Each route ties a permission to a decoder and a work function. The decoder's output type has to
// match the third parameter of the lambda beside it, because guarded passes the decoded input
// straight through.
void register_purchases_routes(Router& router) {
  router.add("POST", "/purchases", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.write", decode_body<pu::CreatePurchaseReq>,
                   [](db::Connection& c, const auth::Caller& who, const pu::CreatePurchaseReq& in) {
                     return pu::create_purchase(c, who.user_id, in);
                   });
  });
  // The id comes from decoding alongside the body, so one input value carries both to the update.
  router.add("PUT", "/purchases/{id}", [](const Request& req, App& app) {
    return guarded(
        req, app, "purchases.write", decode_id_and_body<pu::UpdatePurchaseReq>,
        [](db::Connection& c, const auth::Caller& who, const IdAndBody<pu::UpdatePurchaseReq>& in) {
          return pu::update_purchase(c, who.user_id, in.id, in.body);
        });
  });
  // The same function produces the reply of a successful PUT, so reading and editing answer in one
  // shape.
  router.add("GET", "/purchases/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.read", decode_id,
                   [](db::Connection& c, const auth::Caller&, const std::string& id) {
                     return pu::load_purchase_detail(c, id);
                   });
  });
  // Deletion has its own permission, apart from the one shared by creation and edit. The caller is
  // unused here because delete_purchase takes no user id.
  router.add("DELETE", "/purchases/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.delete", decode_id,
                   [](db::Connection& c, const auth::Caller&, const std::string& id) {
                     return pu::delete_purchase(c, id);
                   });
  });
  router.add("GET", "/purchases", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.read", decode_query<pu::ListQuery>,
                   [](db::Connection& c, const auth::Caller&, const pu::ListQuery& q) {
                     return pu::list_purchases(c, q);
                   });
  });
}

}  // namespace kv::http
