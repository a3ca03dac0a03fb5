// Login, the current user, password change and the permission matrix.
#include "core/http/routes.hpp"
#include "core/auth/account.hpp"
#include "core/auth/caller.hpp"
#include "core/auth/records.hpp"
#include "core/auth/role_matrix.hpp"
#include "core/http/decode.hpp"

namespace kv::http {

namespace {

Reply login(const Request& req, App& app) {
  auto body = decode_body<auth::LoginReq>(req);
  if (!body) return error_reply(body.error());
  return respond(auth::login(app.db(), *body));
}

Reply get_current_user(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  return respond(auth::current_user(app.db(), *caller));
}

Reply change_password(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  auto body = decode_body<auth::ChangePasswordReq>(req);
  if (!body) return error_reply(body.error());
  return respond(auth::change_password(app.db(), *caller, *body));
}

Reply get_role_permissions(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  return respond(auth::role_matrix(app.db()));
}

Reply update_role_permissions(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  auto body = decode_free_body(req);
  if (!body) return error_reply(body.error());
  if (auto owner = auth::require_owner(*caller); !owner) return error_reply(owner.error());
  return respond(auth::update_role_matrix(app.db(), *body));
}

}  // namespace

void register_auth_routes(Router& router) {
  router.add("POST", "/auth/login", login);
  router.add("GET", "/auth/me", get_current_user);
  router.add("POST", "/auth/change-password", change_password);
  router.add("GET", "/role-permissions", get_role_permissions);
  router.add("PUT", "/role-permissions", update_role_permissions);
}

}  // namespace kv::http
