// User management: listing, creating and changing the people who may log in. There is no
// deletion; a user is retired by deactivation.
#pragma once

#include <optional>
#include <string>

#include "core/admin/records.hpp"
#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::admin {

// Every user ordered by name, as user objects (never the password hash).
Result<json::Value> list_users(db::Connection& conn);

// The work that can be done before the write lock is taken: bcrypt is slow. An input error
// is kept to be answered in its turn, after the checks that come first.
struct PreparedPassword {
  std::optional<std::string> hash;   // set when the password is to be written
  std::optional<Error> input_error;  // a password too short
};

// For a new user: the given password (also an empty one) or the default one, hashed.
Result<std::string> hash_new_user_password(const UserInput& input);
// For an update: nothing to write when no password or only white space was given.
Result<PreparedPassword> prepare_password_change(const UpdateUserReq& req);

// Inserts the user and answers its new id; a taken username or a role outside the four fails
// on the table's constraints. Runs inside the caller's transaction.
Result<std::string> create_user(db::Connection& conn, const UserInput& input,
                                const std::string& password_hash);

// Checks (404 "User tidak ditemukan", 400 "Role tidak valid", 400 "Harus ada minimal satu
// pemilik aktif", the password's input error) before any write, then writes name, role,
// active flag and password. Runs inside the caller's transaction, so the owner count and the
// write cannot be split by another change. Answers the stored user object.
Result<json::Value> update_user(db::Connection& conn, const std::string& id,
                                const UpdateUserReq& req, const PreparedPassword& password);

}  // namespace kv::admin
