// Routes of sales, payment methods, parked carts and shifts.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/auth/caller.hpp"
#include "core/http/decode.hpp"
#include "core/sales/payment_methods.hpp"
#include "core/sales/pending.hpp"
#include "core/sales/records.hpp"
#include "core/sales/routes.hpp"
#include "core/sales/sale_create.hpp"
#include "core/sales/sale_delete.hpp"
#include "core/sales/sale_detail.hpp"
#include "core/sales/sale_edit.hpp"
#include "core/sales/sale_list.hpp"
#include "core/sales/shifts.hpp"
#include "core/sales/till_check.hpp"

namespace kv::http {

namespace {

using auth::Caller;
using db::Connection;
using sales::CreateSaleReq;
using sales::PaymentMethodInput;
using sales::PendingReq;
using sales::UpdateSaleReq;

// The three to_reply overloads let on_connection take work of different kinds: a JSON result, a
// bare status or a finished Reply. Overload resolution picks one from the work's return type, so a
// handler returns what its sales function gives it and needs no conversion of its own.
Reply to_reply(const Result<json::Value>& result) {
  return respond(result);
}
Reply to_reply(const Status& status) {
  return respond(status);
}
// The pass-through for work that has already shaped its answer, such as the create handlers. It
// lets them go through the same on_connection call as the rest.
Reply to_reply(Reply reply) {
  return reply;
}

// The till's check answers its figures as JSON; every other refusal is text.
Reply sale_reply(const Result<json::Value>& result) {
  // Success is tested first because error() is meaningful only on a failure. A success and every
  // failure with another status take the ordinary path.
  if (result || result.error().status != sales::kTillConflictStatus) return respond(result);
  // The error's message already holds JSON text here, so it becomes the body as it stands. Sent
  // through respond it would go out like any other refusal. The conflict status is set afterwards,
  // as the helper is given only the text.
  Reply reply = json_text_response(result.error().message);
  reply.status = sales::kTillConflictStatus;
  return reply;
}

// A create answers the new id alone.
Reply created(const Result<std::string>& id) {
  // The error must be handled before *id is read. On success the body is an object with one
  // member, in the form {"id": "..."}.
  if (!id) return error_reply(id.error());
  return json_response(json::Value(json::Object{{"id", *id}}));
}

// The till's key of one sealed cart: absent, or 1 to kSaleKeyMaxLength printable ASCII
// characters.
Result<std::optional<std::string_view>> sale_key(const Request& req) {
  auto key = req.header("Idempotency-Key");
  // No header is a success holding no value, which is different from a refused key: create_sale
  // then runs without looking for an earlier sale of the same key.
  if (!key) return std::optional<std::string_view>{};
  // A space (0x20) passes, while a tab (0x09) and DEL (0x7f) fail. Bytes from 0x80 up fail whether
  // char is signed or not: they are either negative, so below 0x20, or above 0x7e.
  const bool printable =
      std::all_of(key->begin(), key->end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
  // The empty test is needed on its own, since all_of is true for an empty range. A key of exactly
  // kSaleKeyMaxLength characters is accepted.
  if (key->empty() || key->size() > sales::kSaleKeyMaxLength || !printable) {
    return bad_request("Idempotency-Key tidak valid");
  }
  // The result is a view and not a copy, so it may be used only while the header text behind it
  // lives. The create handler uses it within the request's own call.
  return std::optional<std::string_view>(*key);
}

// One pooled connection for the whole work; the caller check has given its own back by then.
template <class Work>
Reply on_connection(App& app, Work work) {
  // conn keeps the connection until this function returns, so the work and the building of the
  // reply both finish before it is released. When none can be had, the work is not run and the
  // pool's error is the answer.
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  return to_reply(work(conn->get()));
}

// auth::authorize's order of checks (token, inputs, permission), then the work.
template <class Decode, class Work>
Reply guarded(const Request& req, App& app, std::string_view permission, Decode decode, Work work) {
  auto in = auth::authorize(req, app, permission, decode);
  if (!in) return error_reply(in.error());
  // The lambda may capture by reference because on_connection calls it before returning, while
  // `in` is still alive. The work receives the checked caller and the decoded input, never the raw
  // request.
  return on_connection(app, [&](Connection& c) { return work(c, in->caller, in->input); });
}

// Shift routes: any logged-in user, for their own shift.
template <class Decode, class Work>
Reply for_caller(const Request& req, App& app, Decode decode, Work work) {
  // The token is checked before the input is decoded, so a request wrong in both gets the token's
  // error. No permission is asked for, and no connection is taken here until both steps have
  // passed.
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  auto input = decode(req);
  if (!input) return error_reply(input.error());
  return on_connection(app, [&](Connection& c) { return work(c, *caller, *input); });
}

void register_sales(Router& router) {
  router.add("POST", "/sales", [](const Request& req, App& app) {
    return guarded(req, app, "sales.create", decode_body<CreateSaleReq>,
                   [&req](Connection& c, const Caller& caller, const CreateSaleReq& in) {
                     // The key is read inside the work, so a bad one is reported only after the
                     // token, body and permission have passed, and before create_sale can touch
                     // the database. Both returns must be a Reply, as the lambda has a single
                     // return type.
                     auto key = sale_key(req);
                     if (!key) return error_reply(key.error());
                     return sale_reply(sales::create_sale(c, caller.user_id, in, *key));
                   });
  });
  router.add("GET", "/sales", [](const Request& req, App& app) {
    return guarded(req, app, "sales.view", decode_query<sales::ListQuery>,
                   [](Connection& c, const Caller&, const sales::ListQuery& q) {
                     // The caller is not handed on, so the list cannot be narrowed to the user's
                     // own sales: the right alone decides.
                     return sales::list_sales(c, q);
                   });
  });
  router.add("GET", "/sales/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "sales.view", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return sales::load_sale_detail(c, id);
                   });
  });
  // Editing a sale asks for the same right as deleting one.
  router.add("PUT", "/sales/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "sales.delete", decode_id_and_body<UpdateSaleReq>,
                   [](Connection& c, const Caller& caller, const IdAndBody<UpdateSaleReq>& in) {
                     // The editing user's id goes along with the change, unlike in the delete
                     // below, which takes the sale's id only.
                     return sales::update_sale(c, caller.user_id, in.id, in.body);
                   });
  });
  router.add("DELETE", "/sales/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "sales.delete", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return sales::delete_sale(c, id);
                   });
  });
}

void register_payment_methods(Router& router) {
  // The till reads the active methods with any valid token.
  router.add("GET", "/payment-methods", [](const Request& req, App& app) {
    // guarded does not fit here, because the right needed depends on the query. The same order is
    // kept by hand: token, then input, then permission.
    auto caller = auth::require_caller(req, app);
    if (!caller) return error_reply(caller.error());
    auto query = decode_query<sales::PaymentMethodQuery>(req);
    if (!query) return error_reply(query.error());
    // An absent active_only counts as false and so asks for the full list, which needs
    // settings.write. For example, a bare GET is refused to a user without that right, while
    // active_only true is answered.
    const bool active_only = query->active_only.value_or(false);
    if (!active_only) {
      if (auto allowed = auth::require_permission(*caller, "settings.write"); !allowed) {
        return error_reply(allowed.error());
      }
    }
    return on_connection(
        app, [&](Connection& c) { return sales::list_payment_methods(c, active_only); });
  });
  router.add("POST", "/payment-methods", [](const Request& req, App& app) {
    return guarded(req, app, "settings.write", decode_body<PaymentMethodInput>,
                   [](Connection& c, const Caller&, const PaymentMethodInput& in) {
                     return created(sales::create_payment_method(c, in.name));
                   });
  });
  router.add("PUT", "/payment-methods/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "settings.write", decode_id_and_body<PaymentMethodInput>,
                   [](Connection& c, const Caller&, const IdAndBody<PaymentMethodInput>& in) {
                     return sales::rename_payment_method(c, in.id, in.body.name);
                   });
  });
  router.add("DELETE", "/payment-methods/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "settings.write", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return sales::delete_payment_method(c, id);
                   });
  });
  router.add("POST", "/payment-methods/{id}/activate", [](const Request& req, App& app) {
    return guarded(req, app, "settings.write", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     // Activating and deactivating share one function and differ only in this
                     // flag. It matters to new sales, since create_sale accepts only a method
                     // whose is_active is 1.
                     return sales::set_payment_method_active(c, id, true);
                   });
  });
  router.add("POST", "/payment-methods/{id}/deactivate", [](const Request& req, App& app) {
    return guarded(req, app, "settings.write", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return sales::set_payment_method_active(c, id, false);
                   });
  });
}

void register_pending(Router& router) {
  router.add("GET", "/pending-sales", [](const Request& req, App& app) {
    // decode_nothing supplies an empty NoInput, so a route without input still fits the
    // three-argument work that guarded calls.
    return guarded(
        req, app, "pending.write", decode_nothing,
        [](Connection& c, const Caller&, NoInput) { return sales::list_pending_sales(c); });
  });
  router.add("POST", "/pending-sales", [](const Request& req, App& app) {
    return guarded(req, app, "pending.write", decode_body<PendingReq>,
                   [](Connection& c, const Caller& caller, const PendingReq& in) {
                     // Parking is the one cart route here that passes on the user's id.
                     return sales::park_cart(c, caller.user_id, in);
                   });
  });
  // Carts belong to the shop: any user with the right takes back or discards any cart.
  router.add("POST", "/pending-sales/{id}/restore", [](const Request& req, App& app) {
    return guarded(req, app, "pending.write", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return sales::restore_cart(c, id);
                   });
  });
  router.add("DELETE", "/pending-sales/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "pending.write", decode_id,
                   [](Connection& c, const Caller&, const std::string& id) {
                     return sales::delete_cart(c, id);
                   });
  });
}

void register_shifts(Router& router) {
  router.add("GET", "/shifts/current", [](const Request& req, App& app) {
    return for_caller(req, app, decode_nothing, [](Connection& c, const Caller& caller, NoInput) {
      // In all three shift routes the user id comes from the checked token and not from the
      // request, so a request has no way to name another user's shift.
      return sales::current_shift(c, caller.user_id);
    });
  });
  router.add("POST", "/shifts/open", [](const Request& req, App& app) {
    return for_caller(req, app, decode_body<sales::ShiftOpenReq>,
                      [](Connection& c, const Caller& caller, const sales::ShiftOpenReq& in) {
                        // An opening balance left out becomes 0.0 here, so open_shift always
                        // receives a number. The closing balance has no such default at its call.
                        return sales::open_shift(c, caller.user_id,
                                                 in.opening_balance.value_or(0.0));
                      });
  });
  router.add("POST", "/shifts/close", [](const Request& req, App& app) {
    return for_caller(req, app, decode_body<sales::ShiftCloseReq>,
                      [](Connection& c, const Caller& caller, const sales::ShiftCloseReq& in) {
                        return sales::close_shift(c, caller.user_id, in.closing_balance);
                      });
  });
}

}  // namespace

// The groups share nothing but the router, and no two of their method and path pairs overlap, so
// the order of these calls does not decide which handler answers.
void register_sales_routes(Router& router) {
  register_sales(router);
  register_payment_methods(router);
  register_pending(router);
  register_shifts(router);
}

}  // namespace kv::http
