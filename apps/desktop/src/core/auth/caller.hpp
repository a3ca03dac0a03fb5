// The caller of a request: the token check, the user row behind it, and the permission and
// owner rules. Every handler that needs a caller starts with require_caller.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/http/app.hpp"
#include "core/http/request.hpp"

namespace kv::auth {

struct Caller {
  std::string user_id;
  std::string username;
  std::string role;  // as stored in the user row now, not as issued in the token
  std::string name;
};

// 401 "Missing token" / "Invalid token format" / "Invalid token", or "User tidak ditemukan" /
// "Akun nonaktif" when the token's user is gone or deactivated.
Result<Caller> require_caller(const http::Request& req, http::App& app);

// The caller a user id stands for now, read as require_caller reads a token's user: for a
// credential other than a token that was given to that user (a download ticket).
Result<Caller> caller_by_id(http::App& app, std::string user_id);

// The caller and the decoded inputs of a request that passed its checks.
template <class T>
struct Authorized {
  Caller caller;
  T input;
};

// The access a route names for its head check when only the owner may call it.
inline constexpr std::string_view kOwnerOnly = "owner";

// What require_caller and then the route's access would answer, decided on a request's head
// before any body byte is read: the token, the user row (exists, active), then `access` (a
// permission id, or kOwnerOnly). Routes with large bodies use it, so that no caller who will be
// refused makes the server hold such a body.
Status admit_before_body(const http::Request& head, http::App& app, std::string_view access);

// Owner is always allowed; others by the cached role matrix.
bool has_permission(std::string_view role, std::string_view permission);

// 403 "Akses ditolak" unless allowed.
Status require_permission(const Caller& caller, std::string_view permission);
Status require_owner(const Caller& caller);

// The order every protected handler keeps: the token, then the inputs as `decode` reads them
// (path, query, body), then the permission. A caller without the permission who sends a
// malformed request gets the decoder's refusal, not 403.
template <class Decode>
auto authorize(const http::Request& req, http::App& app, std::string_view permission, Decode decode)
    -> Result<Authorized<std::decay_t<decltype(*decode(req))>>> {
  using Input = std::decay_t<decltype(*decode(req))>;
  auto caller = require_caller(req, app);
  if (!caller) return std::move(caller).error();
  auto input = decode(req);
  if (!input) return std::move(input).error();
  if (auto allowed = require_permission(*caller, permission); !allowed) {
    return std::move(allowed).error();
  }
  return Authorized<Input>{std::move(caller).value(), std::move(input).value()};
}

}  // namespace kv::auth
