// Login, the current user, password change and the permission matrix.
#include "core/auth/routes.hpp"

#include <chrono>

#include "core/auth/account.hpp"
#include "core/auth/caller.hpp"
#include "core/auth/login_throttle.hpp"
#include "core/auth/records.hpp"
#include "core/auth/role_matrix.hpp"
#include "core/http/decode.hpp"

namespace kv::http {

namespace {

using CheckClock = std::chrono::steady_clock;

// A login's answer once its password check ran: its time is the measure of the answers given
// without one.
Result<json::Value> checked_login(App& app, const auth::LoginReq& body) {
  const auto started = CheckClock::now();
  auto result = auth::login(app.db(), body);
  if (result || result.error().message == auth::kWrongLoginText) {
    auth::login_check_times().add(CheckClock::now() - started);
  }
  return result;
}

// A wrong password's answer without a check, leaving when a check's would: the wait is the
// event loop's timer, so a flood of such names holds no thread.
Reply unchecked_login(const auth::LoginReq& body, CheckClock::time_point started) {
  auto& times = auth::login_check_times();
  if (!times.typical()) {
    // Nothing measured yet in this process: one check, once.
    const auto before = CheckClock::now();
    auth::check_unknown_name_password(body.password);
    times.add(CheckClock::now() - before);
  }
  Reply reply = text_response(401, std::string(auth::kWrongLoginText));
  const auto due = started + *times.typical();
  const auto now = CheckClock::now();
  if (due > now) reply.delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  return reply;
}

// Refused attempts run no password check and count for nothing; see login_throttle.hpp.
Reply login(const Request& req, App& app) {
  const auto started = CheckClock::now();
  auto body = decode_body<auth::LoginReq>(req);
  if (!body) return error_reply(body.error());
  auto& throttle = auth::login_throttle();
  const auto now = auth::LoginThrottle::Clock::now();
  auto admission = throttle.admit(body->username, req.client_address, now,
                                  [&] { return auth::is_active_user(app.db(), body->username); });
  if (!admission) return error_reply(admission.error());
  if (admission->wait > 0) {
    Reply reply = text_response(429, auth::throttled_text(admission->wait));
    reply.headers.emplace_back("Retry-After", std::to_string(admission->wait));
    return reply;
  }
  if (admission->unchecked) {
    throttle.failed(body->username, req.client_address, now);
    return unchecked_login(*body, started);
  }
  auto result = checked_login(app, *body);
  if (result) {
    throttle.succeeded(body->username, req.client_address, now);
  } else if (result.error().status == 401) {
    throttle.failed(body->username, req.client_address, now);
  }
  return respond(result);
}

// A flood of logins for unknown names (from rotating addresses, so no hold stops it) must not
// make a shop's own users wait: an active name is checked first, unless it failed lately at
// this address too.
bool login_goes_ahead(const Request& req, App& app) {
  auto body = decode_body<auth::LoginReq>(req);
  if (!body) return true;  // refused without a check
  const auto now = auth::LoginThrottle::Clock::now();
  if (auth::login_throttle().recently_failed(body->username, req.client_address, now)) return false;
  auto known = auth::is_active_user(app.db(), body->username);
  return known && *known;
}

Reply get_current_user(const Request& req, App& app) {
  auto caller = auth::require_caller(req, app);
  if (!caller) return error_reply(caller.error());
  return json_response(auth::current_user(*caller));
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
  // bcrypt runs on the password pool: a flood of logins slows only logins, and those of
  // strangers most.
  router.add_password("POST", "/auth/login", login, kOpenBodyLimit, login_goes_ahead);
  router.add("GET", "/auth/me", get_current_user);
  router.add_password("POST", "/auth/change-password", change_password);
  router.add("GET", "/role-permissions", get_role_permissions);
  router.add("PUT", "/role-permissions", update_role_permissions);
}

}  // namespace kv::http
