// Routes of expense categories and expenses.
#include "core/expenses/routes.hpp"
#include "core/auth/caller.hpp"
#include "core/expenses/categories.hpp"
#include "core/expenses/expenses.hpp"
#include "core/expenses/records.hpp"
#include "core/http/decode.hpp"

namespace kv::http {

namespace {

namespace ex = expenses;
using db::Connection;

// Success answers an object holding just the new id; a failure keeps the status and text of its
// error.
Reply created(const Result<std::string>& id) {
  if (!id) return error_reply(id.error());
  return json_response(json::Value(json::Object{{"id", *id}}));
}

// Every route: auth::authorize's order of checks, then the work on a pooled connection with
// the caller's id; the work answers the reply.
template <class Decode, class Work>
Reply guarded(const Request& req, App& app, std::string_view permission, Decode decode, Work work) {
  // Permission and input are settled before a connection is borrowed, so a refused or malformed
  // request never occupies one.
  auto in = auth::authorize(req, app, permission, decode);
  if (!in) return error_reply(in.error());
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  // The lease lives until this function returns, so the work can use the connection throughout,
  // but must not keep the reference for later.
  return work(conn->get(), in->caller.user_id, in->input);
}

void register_categories(Router& router) {
  // Reading the list needs "expenses.read"; every route that changes a category needs
  // "expenses.write". The caller's id is ignored in this group, as categories don't record who
  // made them.
  router.add("GET", "/expense-categories", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.read", decode_nothing,
                   [](Connection& c, const std::string&, NoInput) {
                     return respond(ex::list_expense_categories(c));
                   });
  });
  router.add("POST", "/expense-categories", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.write", decode_body<ex::ExpenseCategoryInput>,
                   [](Connection& c, const std::string&, const ex::ExpenseCategoryInput& in) {
                     return created(ex::create_expense_category(c, in));
                   });
  });
  router.add("PUT", "/expense-categories/{id}", [](const Request& req, App& app) {
    // The id is decoded before the body, so when both are bad the client hears about the id.
    return guarded(
        req, app, "expenses.write", decode_id_and_body<ex::ExpenseCategoryInput>,
        [](Connection& c, const std::string&, const IdAndBody<ex::ExpenseCategoryInput>& in) {
          return respond(ex::rename_expense_category(c, in.id, in.body));
        });
  });
  // Registers two routes from one body: true gives the activate path, false the deactivate one.
  // Both lambdas capture active by value because they run long after the loop variable is gone.
  for (bool active : {true, false}) {
    router.add("POST",
               active ? "/expense-categories/{id}/activate" : "/expense-categories/{id}/deactivate",
               [active](const Request& req, App& app) {
                 return guarded(req, app, "expenses.write", decode_id,
                                [active](Connection& c, const std::string&, const std::string& id) {
                                  return respond(ex::set_expense_category_active(c, id, active));
                                });
               });
  }
  router.add("DELETE", "/expense-categories/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.write", decode_id,
                   [](Connection& c, const std::string&, const std::string& id) {
                     return respond(ex::delete_expense_category(c, id));
                   });
  });
}

// Only creation passes the caller's id on, to be stored as created_by; an edit by someone else
// leaves the creator unchanged.
void register_expenses(Router& router) {
  router.add("GET", "/expenses", [](const Request& req, App& app) {
    // All filters are optional, so a request without a query string is valid and gets the defaults
    // of list_expenses.
    return guarded(req, app, "expenses.read", decode_query<ex::ExpenseListQuery>,
                   [](Connection& c, const std::string&, const ex::ExpenseListQuery& q) {
                     return respond(ex::list_expenses(c, q));
                   });
  });
  router.add("POST", "/expenses", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.write", decode_body<ex::ExpenseInput>,
                   [](Connection& c, const std::string& user, const ex::ExpenseInput& in) {
                     return created(ex::create_expense(c, user, in));
                   });
  });
  router.add("PUT", "/expenses/{id}", [](const Request& req, App& app) {
    return guarded(req, app, "expenses.write", decode_id_and_body<ex::ExpenseInput>,
                   [](Connection& c, const std::string&, const IdAndBody<ex::ExpenseInput>& in) {
                     return respond(ex::update_expense(c, in.id, in.body));
                   });
  });
  // Deleting may undo a stock document: it takes its own connection for the transaction.
  router.add("DELETE", "/expenses/{id}", [](const Request& req, App& app) {
    // Does not go through guarded, which would hold one pooled connection while delete_expense
    // borrows a second. The authorization step must therefore be repeated here, ahead of the call.
    auto in = auth::authorize(req, app, "expenses.write", decode_id);
    if (!in) return error_reply(in.error());
    return respond(ex::delete_expense(app.db(), in->input));
  });
}

}  // namespace

// Adds both groups to the router it is given; handlers receive the App with each request, so no
// database is needed at this point.
void register_expenses_routes(Router& router) {
  register_categories(router);
  register_expenses(router);
}

}  // namespace kv::http
