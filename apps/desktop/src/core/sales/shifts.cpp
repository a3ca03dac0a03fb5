/*
 * Stores and reads a user's drawer shift as a row of `shifts`, where `is_open = 1` marks the
 * current one. Opening tests for such a row before inserting, reading looks it up, and closing
 * clears the flag. No state is kept between calls, so the connection's database decides each
 * answer.
 */
#include "core/sales/shifts.hpp"

#include <string>

#include "core/db/transaction.hpp"
#include "core/util/uuid.hpp"

namespace kv::sales {

namespace {

// The inner join drops a shift whose user row is missing, whereas kOpenOneSql reads `shifts` alone
// and would still find it.
constexpr std::string_view kCurrentSql =
    "SELECT s.id, s.opened_at, s.opening_balance, s.user_id, u.name FROM shifts s "
    "JOIN users u ON s.user_id = u.id WHERE s.user_id = ? AND s.is_open = 1 LIMIT 1";
constexpr std::string_view kOpenOneSql =
    "SELECT id FROM shifts WHERE user_id = ? AND is_open = 1 LIMIT 1";
// `opened_at` is not given, so its value is left to the table's column default.
constexpr std::string_view kInsertSql =
    "INSERT INTO shifts (id, user_id, opening_balance, is_open) VALUES (?, ?, ?, 1)";
// SQLite's `datetime('now')` is UTC, so closed_at is not local time.
constexpr std::string_view kCloseSql =
    "UPDATE shifts SET is_open = 0, closed_at = datetime('now'), closing_balance = ? "
    "WHERE user_id = ? AND is_open = 1";

}  // namespace

Result<json::Value> current_shift(db::Connection& conn, std::string_view user_id) {
  auto stmt = conn.query(kCurrentSql, user_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return json::Value();
  // Member by member: an initializer list here trips a false -Wmaybe-uninitialized in GCC 12.
  json::Value shift = json::Value::object();
  shift["id"] = stmt->col_text(0);
  shift["is_open"] = true;
  shift["opened_at"] = stmt->col_text(1);
  shift["opening_balance"] = stmt->col_double(2);
  shift["user_id"] = stmt->col_text(3);
  shift["user_name"] = stmt->col_text(4);
  return shift;
}

Result<json::Value> open_shift(db::Connection& conn, std::string_view user_id,
                               double opening_balance) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  {
    // The block ends the read statement before the insert and the commit run.
    auto stmt = conn.query(kOpenOneSql, user_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row) return bad_request("Shift sudah terbuka");
  }
  const std::string id = new_uuid();
  auto inserted = conn.execute(kInsertSql, id, user_id, opening_balance);
  if (!inserted) return std::move(inserted).error();
  KV_TRY(tx->commit());
  json::Value reply = json::Value::object();
  reply["id"] = id;
  return reply;
}

Status close_shift(db::Connection& conn, std::string_view user_id, double closing_balance) {
  // Arguments follow the order of the placeholders, balance before user. The number of changed
  // rows is not looked at, which is why closing twice succeeds.
  auto done = conn.execute(kCloseSql, closing_balance, user_id);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::sales
