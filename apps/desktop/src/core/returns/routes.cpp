// Routes of sale returns and purchase returns.
#include <string>
#include <string_view>

#include "core/auth/caller.hpp"
#include "core/http/decode.hpp"
#include "core/returns/records.hpp"
#include "core/returns/return_reads.hpp"
#include "core/returns/returns.hpp"
#include "core/returns/routes.hpp"

namespace kv::http {

namespace {

namespace rt = returns;
using auth::Caller;
using db::Connection;

// auth::authorize's order of checks (token, inputs, permission), then the work on one pooled
// connection, which the writers also run their whole transaction on.
template <class Decode, class Work>
Reply guarded(const Request& req, App& app, std::string_view permission, Decode decode, Work work) {
  // One step yields the caller and the decoded input together, or the refusal. A connection is
  // asked for only after it succeeds, so a refused request takes none from the pool.
  auto in = auth::authorize(req, app, permission, decode);
  if (!in) return error_reply(in.error());
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  // The work is called with the connection, the caller and the decoded input by reference; all
  // three live until the reply is built, so a handler may use them freely during the call but must
  // not keep them.
  return respond(work(conn->get(), in->caller, in->input));
}

// The path id changes meaning between these routes: under /sales it names the sale, under
// /sale-returns the return itself. Swapping the two would still compile, since both reach the
// handlers as strings, and would end in a 404.
void register_sale_returns(Router& router) {
  // Taking goods back asks for the right to delete sales, reading them the right to view.
  router.add("POST", "/sales/{id}/returns", [](const Request& req, App& app) {
    // The body type must convert to the SaleReturnFields that create_sale_return takes. The user
    // id comes from the authorized caller, not from the body, so a request cannot choose whose
    // name the return is stored under.
    return guarded(
        req, app, "sales.delete", decode_id_and_body<rt::CreateSaleReturnReq>,
        [](Connection& c, const Caller& who, const IdAndBody<rt::CreateSaleReturnReq>& in) {
          return rt::create_sale_return(c, who.user_id, in.id, in.body);
        });
  });
  // The body's items replace the stored lines as a whole; a line left out of the request is no
  // longer returned.
  router.add("PUT", "/sale-returns/{id}", [](const Request& req, App& app) {
    return guarded(
        req, app, "sales.delete", decode_id_and_body<rt::UpdateSaleReturnReq>,
        [](Connection& c, const Caller& who, const IdAndBody<rt::UpdateSaleReturnReq>& in) {
          return rt::update_sale_return(c, who.user_id, in.id, in.body);
        });
  });
  // The deletion answers a Status where the other handlers answer a JSON value; guarded leaves the
  // work's type open, and respond takes either.
  router.add("DELETE", "/sale-returns/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "sales.delete", decode_id,
                   [](Connection& c, const Caller& who, const std::string& id) {
                     return rt::delete_sale_return(c, who.user_id, id);
                   });
  });
  router.add("GET", "/sales/{id}/returnable", [](const Request& req, App& app) {
    return guarded(req, app, "sales.view", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return rt::sale_returnable(c, id);
                   });
  });
  router.add("GET", "/sale-returns/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "sales.view", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return rt::load_sale_return_detail(c, id);
                   });
  });
  // No path id here: the filters and paging come from the query string, decoded before any
  // connection is taken.
  router.add("GET", "/sale-returns", [](const Request& req, App& app) {
    return guarded(req, app, "sales.view", decode_query<rt::ReturnListQuery>,
                   [](Connection& c, const Caller&, const rt::ReturnListQuery& q) {
                     return rt::list_sale_returns(c, q);
                   });
  });
}

// The same six routes for purchases. Creation, edit and deletion share the one write permission,
// and the three reads ask for purchases.read, so the right to write is not by itself what opens
// the lists.
void register_purchase_returns(Router& router) {
  router.add("POST", "/purchases/{id}/returns", [](const Request& req, App& app) {
    return guarded(
        req, app, "purchases.write", decode_id_and_body<rt::CreatePurchaseReturnReq>,
        [](Connection& c, const Caller& who, const IdAndBody<rt::CreatePurchaseReturnReq>& in) {
          return rt::create_purchase_return(c, who.user_id, in.id, in.body);
        });
  });
  router.add("PUT", "/purchase-returns/{id}", [](const Request& req, App& app) {
    return guarded(
        req, app, "purchases.write", decode_id_and_body<rt::UpdatePurchaseReturnReq>,
        [](Connection& c, const Caller& who, const IdAndBody<rt::UpdatePurchaseReturnReq>& in) {
          return rt::update_purchase_return(c, who.user_id, in.id, in.body);
        });
  });
  router.add("DELETE", "/purchase-returns/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.write", decode_id,
                   [](Connection& c, const Caller& who, const std::string& id) {
                     return rt::delete_purchase_return(c, who.user_id, id);
                   });
  });
  // The id is the purchase's: the answer covers its lines and what is still returnable of each,
  // which a client needs before it posts a return.
  router.add("GET", "/purchases/{id}/returnable", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.read", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return rt::purchase_returnable(c, id);
                   });
  });
  router.add("GET", "/purchase-returns/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.read", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return rt::load_purchase_return_detail(c, id);
                   });
  });
  router.add("GET", "/purchase-returns", [](const Request& req, App& app) {
    return guarded(req, app, "purchases.read", decode_query<rt::ReturnListQuery>,
                   [](Connection& c, const Caller&, const rt::ReturnListQuery& q) {
                     return rt::list_purchase_returns(c, q);
                   });
  });
}

}  // namespace

// Both groups go into the one router given; neither depends on the other's routes.
void register_returns_routes(Router& router) {
  register_sale_returns(router);
  register_purchase_returns(router);
}

}  // namespace kv::http
