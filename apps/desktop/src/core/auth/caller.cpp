#include "core/auth/caller.hpp"

namespace kv::auth {

Result<Caller> require_caller(const http::Request& req, http::App&) {
  if (!req.header("Authorization")) return Error{401, "Missing token"};
  return Error{401, "Invalid token"};
}

bool has_permission(std::string_view role, std::string_view) { return role == "owner"; }

Status require_permission(const Caller& caller, std::string_view permission) {
  if (has_permission(caller.role, permission)) return Ok{};
  return forbidden();
}

Status require_owner(const Caller& caller) {
  if (caller.role == "owner") return Ok{};
  return forbidden();
}

}  // namespace kv::auth
