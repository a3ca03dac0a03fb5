// GET/PUT /settings, POST /setup, GET/POST /users, PUT /users/{id}.
#include "core/admin/routes.hpp"
#include "core/admin/records.hpp"
#include "core/admin/settings.hpp"
#include "core/admin/setup.hpp"
#include "core/admin/users.hpp"
#include "core/auth/caller.hpp"
#include "core/db/transaction.hpp"
#include "core/http/decode.hpp"

namespace kv::http {

namespace {

// No token: the setup wizard reads the settings before anyone has logged in.
Reply get_settings(const Request&, App& app) {
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  return respond(admin::read_settings(conn->get()));
}

// The body is decoded before the owner check, so a signed-in user who is not the owner gets the
// decode error for a malformed body and the refusal only for a readable one. A refused request
// opens no transaction for the update.
Reply put_settings(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  auto body = decode_free_body(req);
  if (!body) return error_reply(body.error());
  if (auto owner = auth::require_owner(*caller); !owner) return error_reply(owner.error());
  // update_settings can run several UPDATE statements for one body, so they share a transaction.
  return respond(db::in_transaction(
      app.db(), [&](db::Connection& conn) { return admin::update_settings(conn, *body); }));
}

// No token: nobody can have logged in yet. Refused once the setup is complete.
Reply post_setup(const Request& req, App& app) {
  // A body that cannot be decoded is answered here; the check for an already completed setup
  // happens later, inside the transaction, where run_setup reads the flag.
  auto body = decode_body<admin::SetupReq>(req);
  if (!body) return error_reply(body.error());
  return respond(db::in_transaction(
      app.db(), [&](db::Connection& conn) { return admin::run_setup(conn, *body); }));
}

Reply get_users(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  // Both checks come before the connection for the listing is acquired, so a refused caller never
  // takes one for it.
  if (auto owner = auth::require_owner(*caller); !owner) return error_reply(owner.error());
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  return respond(admin::list_users(conn->get()));
}

Reply post_user(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  auto body = decode_body<admin::UserInput>(req);
  if (!body) return error_reply(body.error());
  if (auto owner = auth::require_owner(*caller); !owner) return error_reply(owner.error());
  // The hash is computed before the transaction opens, which leaves create_user only the id and
  // the INSERT to do inside it.
  auto hash = admin::hash_new_user_password(*body);
  if (!hash) return error_reply(hash.error());
  auto id = db::in_transaction(
      app.db(), [&](db::Connection& conn) { return admin::create_user(conn, *body, *hash); });
  if (!id) return error_reply(id.error());
  // The reply carries just the new id, while put_user answers the whole user object.
  return json_response(json::Value(json::Object{{"id", *id}}));
}

Reply put_user(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  auto id = path_param(req, "id");
  if (!id) return error_reply(id.error());
  auto body = decode_body<admin::UpdateUserReq>(req);
  if (!body) return error_reply(body.error());
  if (auto owner = auth::require_owner(*caller); !owner) return error_reply(owner.error());
  // An error returned here means hashing failed. A password that is too short travels inside the
  // result instead, so update_user can answer an unknown id with 404 first even when the password
  // is also too short.
  auto password = admin::prepare_password_change(*body);
  if (!password) return error_reply(password.error());
  return respond(db::in_transaction(app.db(), [&](db::Connection& conn) {
    return admin::update_user(conn, *id, *body, *password);
  }));
}

}  // namespace

void register_admin_routes(Router& router) {
  router.add("GET", "/settings", get_settings);
  router.add("PUT", "/settings", put_settings);
  // This route is open to callers without a token, so it is registered with its own body limit.
  router.add("POST", "/setup", post_setup, kOpenBodyLimit);
  router.add("GET", "/users", get_users);
  router.add("POST", "/users", post_user);
  router.add("PUT", "/users/{id}", put_user);
}

}  // namespace kv::http
