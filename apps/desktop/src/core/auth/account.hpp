// Login, the current user and the password change. These take the pool rather than a
// connection: bcrypt at cost 12 runs for a quarter of a second, and no pooled connection is
// held while it does.
#pragma once

#include "core/auth/caller.hpp"
#include "core/auth/records.hpp"
#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::auth {

// The answer to a wrong password, and to a username that no user has.
inline constexpr std::string_view kWrongLoginText = "Username atau password salah";

// Whether `username` names an active user (for the order of password checks).
Result<bool> is_active_user(db::Pool& pool, const std::string& username);

// {"token": ..., "user": {...}}, or 401 kWrongLoginText / "Akun nonaktif".
// An unknown username costs the same bcrypt work as a wrong password.
Result<json::Value> login(db::Pool& pool, const LoginReq& req);

// The check an unknown username gets: the password against a hash of the shop's cost that no
// one logs in with.
void check_unknown_name_password(std::string_view password);

// The user object of the caller's row as require_caller read it (an active user).
json::Value current_user(const Caller& caller);

// 400 "Password baru minimal 6 karakter" (counted in characters after trimming white space),
// 400 "Password lama salah", 404 "User tidak ditemukan"; the new password is stored untrimmed.
Status change_password(db::Pool& pool, const Caller& caller, const ChangePasswordReq& req);

// Characters (code points) of `text` once Unicode white space is trimmed from both ends.
std::size_t trimmed_length(std::string_view text);

}  // namespace kv::auth
