#include "core/auth/caller.hpp"

#include "core/auth/permissions.hpp"
#include "core/auth/tokens.hpp"
#include "core/db/pool.hpp"

namespace kv::auth {

namespace {

// A token only stands for a user who still exists and is active, with the role the row has
// now: a deactivated or demoted user loses their rights at once, not after seven days.
Result<Caller> read_caller(db::Connection& conn, Claims claims) {
  auto stmt =
      conn.query("SELECT username, role, is_active, name FROM users WHERE id = ?", claims.sub);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error{401, "User tidak ditemukan"};
  if (!stmt->is_null(2) && stmt->col_int(2) == 0) return Error{401, "Akun nonaktif"};
  return Caller{std::move(claims.sub), stmt->col_text(0), stmt->col_text(1), stmt->col_text(3)};
}

}  // namespace

Result<Caller> require_caller(const http::Request& req, http::App& app) {
  auto claims = extract_bearer_claims(req.header("Authorization"));
  if (!claims) return std::move(claims).error();
  auto conn = app.db().acquire();
  if (!conn) return std::move(conn).error();
  auto caller = read_caller(**conn, std::move(claims).value());
  if (!caller) return caller;
  // The request's work takes this connection next rather than waiting for the pool again.
  db::keep_for_request(std::move(conn).value());
  return caller;
}

Result<Caller> caller_by_id(http::App& app, std::string user_id) {
  auto conn = app.db().acquire();
  if (!conn) return std::move(conn).error();
  Claims claims;
  claims.sub = std::move(user_id);
  return read_caller(**conn, std::move(claims));
}

Status admit_before_body(const http::Request& head, http::App& app, std::string_view access) {
  auto claims = extract_bearer_claims(head.header("Authorization"));
  if (!claims) return std::move(claims).error();
  auto conn = app.db().acquire();
  if (!conn) return std::move(conn).error();
  auto caller = read_caller(**conn, std::move(claims).value());
  if (!caller) return std::move(caller).error();
  return access == kOwnerOnly ? require_owner(*caller) : require_permission(*caller, access);
}

Status require_permission(const Caller& caller, std::string_view permission) {
  if (has_permission(caller.role, permission)) return Ok{};
  return forbidden();
}

Status require_owner(const Caller& caller) {
  if (caller.role == "owner") return Ok{};
  return forbidden();
}

}  // namespace kv::auth
