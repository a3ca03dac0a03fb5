// Routes of categories, unit presets, customers and suppliers.
#include <string>
#include <string_view>
#include <utility>

#include "core/auth/caller.hpp"
#include "core/http/decode.hpp"
#include "core/masterdata/categories.hpp"
#include "core/masterdata/customers.hpp"
#include "core/masterdata/records.hpp"
#include "core/masterdata/routes.hpp"
#include "core/masterdata/suppliers.hpp"
#include "core/masterdata/unit_presets.hpp"

namespace kv::http {

namespace {

using db::Connection;
namespace md = masterdata;

// A create answers the new id alone.
Reply created(const Result<std::string>& id) {
  // A refused create, such as the 400 for a preset name that is blank, arrives here as an error
  // and is answered by error_reply.
  if (!id) return error_reply(id.error());
  return json_response(json::Value(json::Object{{"id", *id}}));
}

// Used where the work returns a text for the user instead of data. A success answers that text
// together with success = true; a failure takes the same error_reply path as in created.
Reply with_message(const Result<std::string>& message) {
  if (!message) return error_reply(message.error());
  return json_response(json::Value(json::Object{{"message", *message}, {"success", true}}));
}

// The three overloads let guarded accept whatever its work returns. A Reply already built by
// created or with_message passes through unchanged, while a JSON result or a bare Status is handed
// to respond.
Reply to_reply(Reply reply) {
  return reply;
}
Reply to_reply(const Result<json::Value>& result) {
  return respond(result);
}
Reply to_reply(const Status& status) {
  return respond(status);
}

// Every route: auth::authorize's order of checks, then the work on a pooled connection.
template <class Decode, class Work>
Reply guarded(const Request& req, App& app, std::string_view permission, Decode decode, Work work) {
  // Authorization and decoding come first, so a caller without the permission or a body that does
  // not decode is answered before this function acquires a connection.
  auto in = auth::authorize(req, app, permission, decode);
  if (!in) return error_reply(in.error());
  // conn lives until the function returns, so the connection is held while the work runs and while
  // to_reply converts its result.
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  return to_reply(work(conn->get(), in->input));
}

void register_categories(Router& router) {
  // The handlers capture nothing: request and app arrive as arguments on each call, so no object
  // from registration time has to outlive this function.
  router.add("GET", "/categories", [](const Request& req, App& app) {
    // Reading asks for products.read, while the changes below ask for categories.write, so a
    // caller who may only read products can still load the category list.
    return guarded(req, app, "products.read", decode_nothing,
                   [](Connection& c, NoInput) { return md::list_categories(c); });
  });
  router.add("POST", "/categories", [](const Request& req, App& app) {
    return guarded(req, app, "categories.write", decode_body<md::CategoryInput>,
                   [](Connection& c, const md::CategoryInput& in) {
                     // to_reply has no overload for Result<std::string>, so the work itself wraps
                     // the new id with created.
                     return created(md::create_category(c, in));
                   });
  });
  router.add("PUT", "/categories/{id}", [](const Request& req, App& app) {
    // guarded hands the work a single input value, so the id and the decoded body travel together
    // in one IdAndBody.
    return guarded(req, app, "categories.write", decode_id_and_body<md::CategoryInput>,
                   [](Connection& c, const IdAndBody<md::CategoryInput>& in) {
                     return md::update_category(c, in.id, in.body);
                   });
  });
  router.add("DELETE", "/categories/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "categories.write", decode_id,
                   [](Connection& c, const std::string& id) { return md::delete_category(c, id); });
  });
  router.add("POST", "/categories/{id}/deactivate", [](const Request& req, App& app) {
    return guarded(req, app, "categories.write", decode_id,
                   [](Connection& c, const std::string& id) {
                     // Deactivating and activating share set_category_active and differ only in
                     // the last argument, false here and true in the next route.
                     return with_message(md::set_category_active(c, id, false));
                   });
  });
  router.add("POST", "/categories/{id}/activate", [](const Request& req, App& app) {
    return guarded(req, app, "categories.write", decode_id,
                   [](Connection& c, const std::string& id) {
                     return with_message(md::set_category_active(c, id, true));
                   });
  });
}

// Presets have no permission of their own: they are read under products.read and changed under
// products.write. No PUT is registered, so a different name takes a delete and a create.
void register_unit_presets(Router& router) {
  router.add("GET", "/unit-presets", [](const Request& req, App& app) {
    return guarded(req, app, "products.read", decode_nothing,
                   [](Connection& c, NoInput) { return md::list_unit_presets(c); });
  });
  router.add("POST", "/unit-presets", [](const Request& req, App& app) {
    return guarded(req, app, "products.write", decode_body<md::UnitPresetInput>,
                   [](Connection& c, const md::UnitPresetInput& in) {
                     return created(md::create_unit_preset(c, in));
                   });
  });
  router.add("DELETE", "/unit-presets/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "products.write", decode_id, [](Connection& c, const std::string& id) {
      // The Status goes to respond through to_reply, so a preset still borne by a product is
      // answered with the 400 from delete_unit_preset.
      return md::delete_unit_preset(c, id);
    });
  });
}

void register_customers(Router& router) {
  router.add("GET", "/customers", [](const Request& req, App& app) {
    // Reading and changing customers are separate permissions: customers.read covers this list
    // alone, customers.write the three routes below.
    return guarded(req, app, "customers.read", decode_query<md::CustomerListQuery>,
                   [](Connection& c, const md::CustomerListQuery& q) {
                     return md::list_customers(c, q.search);
                   });
  });
  router.add("POST", "/customers", [](const Request& req, App& app) {
    return guarded(req, app, "customers.write", decode_body<md::CustomerInput>,
                   [](Connection& c, const md::CustomerInput& in) {
                     return created(md::create_customer(c, in));
                   });
  });
  router.add("PUT", "/customers/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "customers.write", decode_id_and_body<md::CustomerInput>,
                   [](Connection& c, const IdAndBody<md::CustomerInput>& in) {
                     return md::update_customer(c, in.id, in.body);
                   });
  });
  router.add("DELETE", "/customers/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "customers.write", decode_id,
                   [](Connection& c, const std::string& id) { return md::delete_customer(c, id); });
  });
}

// Suppliers mirror customers; their list reads no query string at all.
void register_suppliers(Router& router) {
  router.add("GET", "/suppliers", [](const Request& req, App& app) {
    return guarded(req, app, "suppliers.read", decode_nothing,
                   [](Connection& c, NoInput) { return md::list_suppliers(c); });
  });
  router.add("POST", "/suppliers", [](const Request& req, App& app) {
    // A body without payment_terms_days reaches create_supplier as an empty optional and is stored
    // as 30.
    return guarded(req, app, "suppliers.write", decode_body<md::SupplierInput>,
                   [](Connection& c, const md::SupplierInput& in) {
                     return created(md::create_supplier(c, in));
                   });
  });
  router.add("PUT", "/suppliers/{id}", [](const Request& req, App& app) {
    // This replaces the record, it does not patch it: update_supplier writes all four columns, so
    // a body with only a name clears phone and address and sets the terms to 30.
    return guarded(req, app, "suppliers.write", decode_id_and_body<md::SupplierInput>,
                   [](Connection& c, const IdAndBody<md::SupplierInput>& in) {
                     return md::update_supplier(c, in.id, in.body);
                   });
  });
  router.add("DELETE", "/suppliers/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "suppliers.write", decode_id,
                   [](Connection& c, const std::string& id) { return md::delete_supplier(c, id); });
  });
}

}  // namespace

// The four groups share no path, so the order of these calls carries no meaning.
void register_masterdata_routes(Router& router) {
  register_categories(router);
  register_unit_presets(router);
  register_customers(router);
  register_suppliers(router);
}

}  // namespace kv::http
