/*
 * Handles login, the signed-in user's own data and the password change. The lookup helpers copy
 * what they need out of the database and give the connection back before returning, so none is
 * held here while a password is verified or hashed. Login and the current-user answer build their
 * user object through the same function and therefore show the same fields.
 */
#include "core/auth/account.hpp"

#include <optional>

#include "core/auth/passwords.hpp"
#include "core/auth/tokens.hpp"
#include "core/util/text.hpp"

namespace kv::auth {

namespace {

// Compared with the trimmed length of a new password, so six spaces count as 0 and are refused.
constexpr std::size_t kMinPasswordLength = 6;

// A cost-12 hash of a text no one logs in with: an unknown username is checked against it so
// that it answers no faster than a wrong password.
constexpr std::string_view kDummyHash =
    "$2b$12$ZI3DOxupGRtqLA8EgrFp8O/jpVxs4tVQMrA/0.0KLxZgByIi0xGfC";

// Holds its own copies of the columns, because the statement and its connection are gone by the
// time login uses them.
struct UserRow {
  std::string id;
  std::string username;
  std::string password_hash;
  std::string name;
  std::string role;
  bool active = true;
};

// NULL counts as active; among integers, only 0 means inactive.
bool active_flag(const db::Statement& stmt, int col) {
  return stmt.is_null(col) || stmt.col_int(col) != 0;
}

// The password hash is left out on purpose of the reply: this object is what the client receives.
json::Value user_object(const UserRow& row) {
  return json::Value(json::Object{{"id", row.id},
                                  {"is_active", row.active},
                                  {"name", row.name},
                                  {"role", row.role},
                                  {"username", row.username}});
}

// The connection goes back to the pool when this returns.
Result<std::optional<UserRow>> read_login_row(db::Pool& pool, const std::string& username) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = (*conn)->query(
      "SELECT id, username, password_hash, name, role, is_active FROM users WHERE username = ?",
      username);
  if (!stmt) return std::move(stmt).error();
  auto found = stmt->step();
  if (!found) return std::move(found).error();
  // An empty optional means the username does not exist, which keeps that case apart from a
  // database error.
  if (!*found) return std::optional<UserRow>{};
  return std::optional<UserRow>{UserRow{stmt->col_text(0), stmt->col_text(1), stmt->col_text(2),
                                        stmt->col_text(3), stmt->col_text(4),
                                        active_flag(*stmt, 5)}};
}

// Has the same three outcomes as read_login_row: an error, an empty optional for an unknown id, or
// the value.
Result<std::optional<std::string>> read_password_hash(db::Pool& pool, const std::string& id) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = (*conn)->query("SELECT password_hash FROM users WHERE id = ?", id);
  if (!stmt) return std::move(stmt).error();
  auto found = stmt->step();
  if (!found) return std::move(found).error();
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->col_text(0)};
}

}  // namespace

std::size_t trimmed_length(std::string_view text) {
  return utf8_length(trim_unicode_space(text));
}

Result<bool> is_active_user(db::Pool& pool, const std::string& username) {
  auto row = read_login_row(pool, username);
  if (!row) return std::move(row).error();
  // An unknown username gives false, just as an inactive user does; only a failed read is an
  // error.
  return row->has_value() && (*row)->active;
}

// The result is discarded because only the time the check takes matters.
void check_unknown_name_password(std::string_view password) {
  (void)verify_password(password, kDummyHash);
}

Result<json::Value> login(db::Pool& pool, const LoginReq& req) {
  auto row = read_login_row(pool, req.username);
  if (!row) return std::move(row).error();
  if (!*row) {
    // The answer below uses the same status and text as a wrong password, so neither wording nor
    // timing is meant to tell the two cases apart.
    check_unknown_name_password(req.password);
    return Error{401, std::string(kWrongLoginText)};
  }
  const UserRow& user = **row;
  if (!user.active) return Error{401, "Akun nonaktif"};
  if (!verify_password(req.password, user.password_hash)) {
    return Error{401, std::string(kWrongLoginText)};
  }
  // The token is built from the id, username and role as they were read for this login.
  auto token = create_token(user.id, user.username, user.role);
  if (!token) return std::move(token).error();
  Result<json::Value> reply = json::Value::object();
  (*reply)["token"] = std::move(*token);
  (*reply)["user"] = user_object(user);
  return reply;
}

json::Value current_user(const Caller& caller) {
  // Nothing is read from the database here. The hash is passed as empty because user_object does
  // not output it, and active is reported as true.
  return user_object(UserRow{caller.user_id, caller.username, "", caller.name, caller.role, true});
}

// The length check comes first because it needs neither the database nor bcrypt. The current
// password must then match before the new one is hashed, and it is hashed exactly as typed, outer
// spaces included.
Status change_password(db::Pool& pool, const Caller& caller, const ChangePasswordReq& req) {
  if (trimmed_length(req.new_password) < kMinPasswordLength) {
    return bad_request("Password baru minimal 6 karakter");
  }
  auto stored = read_password_hash(pool, caller.user_id);
  if (!stored) return std::move(stored).error();
  if (!*stored) return not_found("User tidak ditemukan");
  if (!verify_password(req.current_password, **stored)) return bad_request("Password lama salah");
  auto hash = hash_password(req.new_password);
  if (!hash) return std::move(hash).error();
  // A connection is taken again only after both slow bcrypt steps, so they do not keep one from
  // other requests.
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto done =
      (*conn)->execute("UPDATE users SET password_hash = ? WHERE id = ?", *hash, caller.user_id);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::auth
