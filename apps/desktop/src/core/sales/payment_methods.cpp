/*
 * Keeps the payment methods table: lists it, adds, renames and deletes rows, and switches them on
 * or off. Sales refer to a method by its text id, so an id is fixed at creation from the name's
 * slug and later renames change only the display name. Deleting and switching off first read the
 * row to see whether its flags or its use in sales forbid the change. Renaming and switching on
 * skip that read and learn from the count of changed rows whether the method exists.
 */
#include "core/sales/payment_methods.hpp"

#include "core/db/transaction.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/util/text.hpp"

namespace kv::sales {

namespace {

// Both list statements share this column list, and method_row_json reads the columns by position,
// so a change in their order must be made in both places.
#define KV_METHOD_ROW_SELECT                                                                   \
  "SELECT id, name, is_active, is_system, is_credit, sort_order, "                             \
  "(SELECT COUNT(*) FROM sales s WHERE s.payment_method = payment_methods.id) AS usage_count " \
  "FROM payment_methods "
constexpr std::string_view kListSql = KV_METHOD_ROW_SELECT "ORDER BY sort_order, name";
constexpr std::string_view kListActiveSql =
    KV_METHOD_ROW_SELECT "WHERE is_active = 1 ORDER BY sort_order, name";
#undef KV_METHOD_ROW_SELECT

constexpr std::string_view kIdTakenSql = "SELECT id FROM payment_methods WHERE id = ?";
// On an empty table MAX is NULL and counts as 0, so the first method gets 10.
constexpr std::string_view kNextOrderSql =
    "SELECT COALESCE(MAX(sort_order), 0) + 10 FROM payment_methods";
constexpr std::string_view kInsertSql =
    "INSERT INTO payment_methods (id, name, is_active, is_system, is_credit, sort_order) "
    "VALUES (?, ?, 1, 0, 0, ?)";
constexpr std::string_view kRenameSql = "UPDATE payment_methods SET name = ? WHERE id = ?";
// One row answers all of the delete checks: no row means an unknown id, then come the system flag
// and the number of sales using the method.
constexpr std::string_view kDeleteGuardSql =
    "SELECT is_system, (SELECT COUNT(*) FROM sales s WHERE s.payment_method = payment_methods.id) "
    "FROM payment_methods WHERE id = ?";
constexpr std::string_view kDeleteSql = "DELETE FROM payment_methods WHERE id = ?";
constexpr std::string_view kActivateSql = "UPDATE payment_methods SET is_active = 1 WHERE id = ?";
constexpr std::string_view kIsCreditSql = "SELECT is_credit FROM payment_methods WHERE id = ?";
constexpr std::string_view kDeactivateSql = "UPDATE payment_methods SET is_active = 0 WHERE id = ?";

constexpr std::string_view kMissingText = "Metode bayar tidak ditemukan";

// Only a stored 1 is true; NULL and other numbers read as false.
bool flag(const db::Statement& row, int col) {
  return !row.is_null(col) && row.col_int(col) == 1;
}

json::Value method_row_json(const db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},        {"name", row.col_text(1)},
                      {"is_active", flag(row, 2)},    {"is_system", flag(row, 3)},
                      {"is_credit", flag(row, 4)},    {"sort_order", row.col_int(5)},
                      {"usage_count", row.col_int(6)}};
}

// The result is a view into the caller's text, so that text must stay alive for as long as the
// trimmed name is used.
Result<std::string_view> checked_name(std::string_view name) {
  std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return bad_request("Nama metode bayar wajib diisi");
  return trimmed;
}

Result<bool> id_taken(db::Connection& conn, const std::string& id) {
  auto stmt = conn.query(kIdTakenSql, id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row;
}

// SQLite counts the rows an UPDATE matches, even when the value stays the same, so renaming a
// method to its current name is not reported as missing.
Status found(Result<std::int64_t> changed) {
  if (!changed) return std::move(changed).error();
  if (*changed == 0) return not_found(std::string(kMissingText));
  return Ok{};
}

}  // namespace

Result<json::Value> list_payment_methods(db::Connection& conn, bool active_only) {
  return masterdata::rows_to_array(conn.query(active_only ? kListActiveSql : kListSql),
                                   method_row_json);
}

// "Transfer / Bank 2" becomes "transfer_bank_2": the space, slash and space form one run and give
// one underscore.
std::string payment_method_slug(std::string_view name) {
  const std::string lowered = lower_unicode(trim_unicode_space(name));
  std::string slug;
  bool in_run = false;
  for (char ch : lowered) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (keep) {
      slug += ch;
      in_run = false;
      continue;
    }
    // Every byte of a non-ASCII character falls here too; a run gives one "_".
    if (!in_run) slug += '_';
    in_run = true;
  }
  // Runs are already collapsed, so at most one underscore stands at either end: "(Tunai)" has
  // become "_tunai_" and is cut to "tunai". A name without ASCII letters or digits leaves nothing
  // but an underscore and takes the fallback.
  auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "metode";
  return slug.substr(first, slug.find_last_not_of('_') - first + 1);
}

Result<std::string> create_payment_method(db::Connection& conn, std::string_view name) {
  auto trimmed = checked_name(name);
  if (!trimmed) return std::move(trimmed).error();
  const std::string base = payment_method_slug(*trimmed);
  // One transaction, so two creations of one name cannot both take the same free id.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  std::string id = base;
  // The plain slug is tried first, then numbers from 2: with "transfer" and "transfer_2" taken,
  // the new id is "transfer_3". The loop ends at the first free id, so a gap left by a deleted
  // method is filled again.
  for (int n = 2;; ++n) {
    auto taken = id_taken(conn, id);
    if (!taken) return std::move(taken).error();
    if (!*taken) break;
    id = base + "_" + std::to_string(n);
  }
  auto order = conn.query_int(kNextOrderSql);
  if (!order) return std::move(order).error();
  auto inserted = conn.execute(kInsertSql, id, *trimmed, *order);
  if (!inserted) return std::move(inserted).error();
  KV_TRY(tx->commit());
  return id;
}

// The id stays as it was, so sales that store it keep pointing at the renamed method.
Status rename_payment_method(db::Connection& conn, std::string_view id, std::string_view name) {
  auto trimmed = checked_name(name);
  if (!trimmed) return std::move(trimmed).error();
  return found(conn.execute(kRenameSql, *trimmed, id));
}

Status delete_payment_method(db::Connection& conn, std::string_view id) {
  {
    auto stmt = conn.query(kDeleteGuardSql, id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found(std::string(kMissingText));
    // The system flag is tested before the use count, so a system method that sales use gets the
    // system message.
    if (flag(*stmt, 0)) return bad_request("Metode bawaan sistem tidak dapat dihapus");
    if (stmt->col_int(1) > 0) {
      return bad_request("Metode sudah dipakai transaksi — nonaktifkan saja");
    }
  }
  auto done = conn.execute(kDeleteSql, id);
  if (!done) return std::move(done).error();
  return Ok{};
}

// Switching on has no condition, so one UPDATE both changes the row and shows whether it exists.
// Switching off must know the credit flag first, and that read already reports an unknown id, so
// the count of the later UPDATE is checked only for errors.
Status set_payment_method_active(db::Connection& conn, std::string_view id, bool active) {
  if (active) return found(conn.execute(kActivateSql, id));
  {
    auto stmt = conn.query(kIsCreditSql, id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found(std::string(kMissingText));
    if (flag(*stmt, 0)) return bad_request("Metode kredit tidak dapat dinonaktifkan");
  }
  auto done = conn.execute(kDeactivateSql, id);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace kv::sales
