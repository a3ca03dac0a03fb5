// The caller of a request: the token check, the user row behind it, and the permission and
// owner rules. Every handler that needs a caller starts with require_caller.
#pragma once

#include <string>
#include <string_view>

#include "core/http/app.hpp"
#include "core/http/request.hpp"

namespace kv::auth {

struct Caller {
  std::string user_id;
  std::string username;
  std::string role;  // as stored in the user row now, not as issued in the token
};

// 401 "Missing token" / "Invalid token format" / "Invalid token", or "User tidak ditemukan" /
// "Akun nonaktif" when the token's user is gone or deactivated.
Result<Caller> require_caller(const http::Request& req, http::App& app);

// Owner is always allowed; others by the cached role matrix.
bool has_permission(std::string_view role, std::string_view permission);

// 403 "Akses ditolak" unless allowed.
Status require_permission(const Caller& caller, std::string_view permission);
Status require_owner(const Caller& caller);

}  // namespace kv::auth
