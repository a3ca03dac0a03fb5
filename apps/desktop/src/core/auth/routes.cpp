// Login, the current user, password change and the permission matrix.
#include "core/auth/routes.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/auth/account.hpp"
#include "core/auth/caller.hpp"
#include "core/auth/login_throttle.hpp"
#include "core/auth/records.hpp"
#include "core/auth/role_matrix.hpp"
#include "core/http/decode.hpp"

namespace kv::http {

namespace {

using Clock = std::chrono::steady_clock;

// A login's answer once its password check ran: its time is a measure for the answers of a
// waiting address.
Result<json::Value> checked_login(App& app, const auth::LoginReq& body) {
  const auto started = Clock::now();
  auto result = auth::login(app.db(), body);
  if (result || result.error().message == auth::kWrongLoginText) {
    auth::login_times().add_check(Clock::now() - started);
  }
  return result;
}

// When a failed login at a waiting address leaves: the hold after its arrival.
Clock::time_point held_until(const Request& req, const auth::LoginReq& body) {
  auto& times = auth::login_times();
  if (!times.hold()) {
    // Nothing measured yet in this process: one check, once.
    const auto before = Clock::now();
    auth::check_unknown_name_password(body.password);
    times.add_check(Clock::now() - before);
  }
  return req.arrived + *times.hold();
}

// Refused attempts run no password check and count for nothing; see login_throttle.hpp.
Reply login(const Request& req, App& app) {
  const auto started = Clock::now();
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
  std::optional<Clock::time_point> due;
  if (admission->held) {
    if (req.arrived != Clock::time_point{}) auth::login_times().add_wait(started - req.arrived);
    due = held_until(req, *body);
  }
  if (admission->unchecked) {
    throttle.failed(body->username, req.client_address, now);
    // Past the hold, as long as a check would have taken from here.
    Reply reply = text_response(401, std::string(auth::kWrongLoginText));
    reply.not_before = std::max(*due, Clock::now() + *auth::login_times().any_check());
    return reply;
  }
  auto result = checked_login(app, *body);
  if (result) {
    throttle.succeeded(body->username, req.client_address, now);
    return respond(result);  // the right password is never held
  }
  Reply reply = error_reply(result.error());
  if (result.error().status == 401) {
    throttle.failed(body->username, req.client_address, now);
    reply.not_before = due;
  }
  return reply;
}

// A flood of logins for unknown names (from rotating addresses, so no hold stops it) must not
// make a shop's own users wait: an active name is checked first, unless it failed lately at
// this address too. At a waiting address every name takes that one line: its failures leave at
// one time, which a line of their own for users' names would give away.
bool login_goes_ahead(const Request& req, App& app) {
  auto body = decode_body<auth::LoginReq>(req);
  if (!body) return true;  // refused without a check
  const auto now = auth::LoginThrottle::Clock::now();
  auto& throttle = auth::login_throttle();
  if (throttle.address_waits(req.client_address, now)) return true;
  if (throttle.recently_failed(body->username, req.client_address, now)) return false;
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
