/*
 * Lists, creates and updates rows of the users table and shapes them as JSON. Password hashing is
 * kept apart from the writes: the two preparing functions need no connection, and their results
 * are handed to create_user and update_user. An update reads the stored role and active flag,
 * fills in what the request left out, makes its checks on the resulting state, writes, and reads
 * the row back for the answer.
 */
#include "core/admin/users.hpp"

#include <array>

#include "core/auth/config.hpp"
#include "core/auth/passwords.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::admin {

namespace {

// Only update_user consults this list; create_user passes the role straight to the INSERT.
constexpr std::array<std::string_view, 4> kRoles = {"owner", "manager", "kasir", "pembelian"};
constexpr std::size_t kMinPasswordChars = 6;

// This query and kSelectUser must name the same columns in the same order, since user_row_json
// reads both by position, 0 to 4.
constexpr std::string_view kSelectUsers =
    "SELECT id, username, name, role, is_active FROM users ORDER BY name";
constexpr std::string_view kSelectUser =
    "SELECT id, username, name, role, is_active FROM users WHERE id = ?";

bool is_role(std::string_view role) {
  for (std::string_view known : kRoles) {
    if (role == known) return true;
  }
  return false;
}

json::Value user_row_json(const db::Statement& row) {
  json::Object out;
  out["id"] = row.col_text(0);
  out["username"] = row.col_text(1);
  out["name"] = row.col_text(2);
  out["role"] = row.col_text(3);
  auto active = row.col_opt_int(4);
  out["is_active"] = active && *active == 1;
  return json::Value(std::move(out));
}

Result<json::Value> read_user(db::Connection& conn, const std::string& id) {
  auto row = conn.query(kSelectUser, id);
  if (!row) return std::move(row).error();
  auto found = row->step();
  if (!found) return std::move(found).error();
  if (!*found) return not_found("User tidak ditemukan");
  return user_row_json(*row);
}

// The state before an update: it supplies the values a request leaves out and tells whether the
// user is an owner now.
struct StoredUser {
  std::string role;
  bool active = false;
};

Result<StoredUser> read_stored_user(db::Connection& conn, const std::string& id) {
  auto row = conn.query("SELECT role, is_active FROM users WHERE id = ?", id);
  if (!row) return std::move(row).error();
  auto found = row->step();
  if (!found) return std::move(found).error();
  if (!*found) return not_found("User tidak ditemukan");
  auto active = row->col_opt_int(1);
  return StoredUser{row->col_text(0), active && *active == 1};
}

}  // namespace

Result<json::Value> list_users(db::Connection& conn) {
  auto rows = conn.query(kSelectUsers);
  if (!rows) return std::move(rows).error();
  json::Array out;
  // The statement is rows, while row only says whether a step failed, found a row or reached the
  // end. With no users the answer is an empty array.
  for (;;) {
    auto row = rows->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    out.push_back(user_row_json(*rows));
  }
  return json::Value(std::move(out));
}

Result<std::string> hash_new_user_password(const UserInput& input) {
  return auth::hash_password(input.password ? *input.password : auth::default_user_password());
}

// There are three normal outcomes: neither field set keeps the old password, input_error reports a
// short one, and hash holds the new one. An error result is left for a failed hash.
Result<PreparedPassword> prepare_password_change(const UpdateUserReq& req) {
  PreparedPassword out;
  if (!req.password) return out;
  std::string_view trimmed = trim_unicode_space(*req.password);
  if (trimmed.empty()) return out;
  // The minimum applies after trimming: "  abc12  " counts as 5 and is refused, while "  abc123  "
  // counts as 6 and is hashed with all its 10 characters.
  if (utf8_length(trimmed) < kMinPasswordChars) {
    out.input_error = bad_request("Password minimal 6 karakter");
    return out;
  }
  // The password is kept as typed, spaces included; only its length is judged trimmed.
  auto hash = auth::hash_password(*req.password);
  if (!hash) return std::move(hash).error();
  out.hash = std::move(*hash);
  return out;
}

Result<std::string> create_user(db::Connection& conn, const UserInput& input,
                                const std::string& password_hash) {
  // The id is made here and not by the database, so it can be returned without reading the row
  // back.
  std::string id = new_uuid();
  auto done = conn.execute(
      "INSERT INTO users (id, username, password_hash, name, role, is_active) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      id, input.username, password_hash, input.name, input.role,
      std::int64_t{input.is_active.value_or(true) ? 1 : 0});
  if (!done) return std::move(done).error();
  return id;
}

Result<json::Value> update_user(db::Connection& conn, const std::string& id,
                                const UpdateUserReq& req, const PreparedPassword& password) {
  auto stored = read_stored_user(conn, id);
  if (!stored) return std::move(stored).error();

  // From here on, role and active describe the row as it would be after the update. A role left
  // out falls back to the stored one, which then has to pass is_role too.
  const std::string& role = req.role ? *req.role : stored->role;
  if (!is_role(role)) return bad_request("Role tidak valid");
  bool active = req.is_active.value_or(stored->active);

  // Checked in the same transaction as the write: a second demotion waits for this one.
  if (stored->role == "owner" && !(role == "owner" && active)) {
    // Reached when a stored owner would lose the role or end up inactive. The user's own row is
    // left out of the count, so 0 means no active owner would remain, and 1 is enough to let the
    // change through.
    auto others = conn.query_int(
        "SELECT COUNT(*) FROM users WHERE role = 'owner' AND is_active = 1 AND id != ?", id);
    if (!others) return std::move(others).error();
    if (*others == 0) return bad_request("Harus ada minimal satu pemilik aktif");
  }
  // Answered only now so that the 404, role and owner checks take precedence, yet still before the
  // first write.
  if (password.input_error) return *password.input_error;

  if (req.name) {
    std::string_view name = trim_unicode_space(*req.name);
    // A name of only white space keeps the stored one without an error; any other name is written
    // trimmed.
    if (!name.empty()) {
      auto done = conn.execute("UPDATE users SET name = ? WHERE id = ?", name, id);
      if (!done) return std::move(done).error();
    }
  }
  // Runs on every update that passes the checks; for members left out it writes the stored values
  // back.
  auto flags = conn.execute("UPDATE users SET role = ?, is_active = ? WHERE id = ?", role,
                            std::int64_t{active ? 1 : 0}, id);
  if (!flags) return std::move(flags).error();
  if (password.hash) {
    auto done = conn.execute("UPDATE users SET password_hash = ? WHERE id = ?", *password.hash, id);
    if (!done) return std::move(done).error();
  }
  // Reading on the same connection sees the writes above before they are committed, so the answer
  // shows the trimmed name.
  return read_user(conn, id);
}

}  // namespace kv::admin
