/*
 * Lists, creates, renames, switches on or off and deletes expense categories on a connection the
 * caller passes in. Names go through one shared check before any SQL runs, and the updates by id
 * share a helper that turns zero changed rows into the not-found answer. Values reach the SQL as
 * bound parameters only. Deletion hands its queries and texts to the masterdata guard.
 */
#include "core/expenses/categories.hpp"

#include "core/masterdata/plain_table.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::expenses {

namespace {

constexpr std::string_view kNotFound = "Kategori tidak ditemukan";

// Byte order of the name (the default collation); every expense counts, internal ones too.
constexpr std::string_view kListSql =
    "SELECT c.id, c.name, c.is_active, "
    "(SELECT COUNT(*) FROM expenses e WHERE e.category_id = c.id) AS expense_count "
    "FROM expense_categories c ORDER BY c.name";
constexpr std::string_view kInsertSql =
    "INSERT INTO expense_categories (id, name, is_active) VALUES (?, ?, 1)";
constexpr std::string_view kRenameSql = "UPDATE expense_categories SET name = ? WHERE id = ?";
constexpr std::string_view kActivateSql =
    "UPDATE expense_categories SET is_active = 1 WHERE id = ?";
constexpr std::string_view kDeactivateSql =
    "UPDATE expense_categories SET is_active = 0 WHERE id = ?";

// Reads columns by position, so these indexes and the SELECT list of kListSql must change
// together. A NULL is_active, or any number but 1, is shown as inactive.
json::Value category_row_json(db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},
                      {"name", row.col_text(1)},
                      {"is_active", !row.is_null(2) && row.col_int(2) == 1},
                      {"expense_count", row.col_int(3)}};
}

// The trimmed view points into input.name, so an owned copy is returned. A name of nothing but
// white space counts as missing.
Result<std::string> checked_name(const ExpenseCategoryInput& input) {
  std::string_view name = trim_unicode_space(input.name);
  if (name.empty()) return bad_request("Nama kategori wajib diisi");
  return std::string(name);
}

// An update by id that must find its row.
template <class... Args>
Status update_found(db::Connection& conn, std::string_view sql, const Args&... args) {
  // SQLite counts the rows the WHERE matched, even when the new value equals the old one, so
  // saving an unchanged name or state is not mistaken for a missing id.
  auto changed = conn.execute(sql, args...);
  if (!changed) return std::move(changed).error();
  if (*changed == 0) return not_found(std::string(kNotFound));
  return Ok{};
}

}  // namespace

Result<json::Value> list_expense_categories(db::Connection& conn) {
  return masterdata::rows_to_array(conn.query(kListSql), category_row_json);
}

Result<std::string> create_expense_category(db::Connection& conn,
                                            const ExpenseCategoryInput& input) {
  auto name = checked_name(input);
  if (!name) return std::move(name).error();
  std::string id = new_uuid();
  auto done = conn.execute(kInsertSql, id, *name);
  if (!done) return std::move(done).error();
  return id;
}

Status rename_expense_category(db::Connection& conn, const std::string& id,
                               const ExpenseCategoryInput& input) {
  auto name = checked_name(input);
  if (!name) return std::move(name).error();
  return update_found(conn, kRenameSql, *name, id);
}

Status set_expense_category_active(db::Connection& conn, const std::string& id, bool active) {
  return update_found(conn, active ? kActivateSql : kDeactivateSql, id);
}

// The guard is static because it holds only fixed texts; the id is the one thing that differs
// between calls.
Status delete_expense_category(db::Connection& conn, const std::string& id) {
  // One transaction, so no expense can start naming the category between count and delete.
  static const masterdata::DeleteGuard guard{
      .exists_sql = "SELECT id FROM expense_categories WHERE id = ?",
      .missing_text = kNotFound,
      .usage_counts = {"SELECT COUNT(*) FROM expenses WHERE category_id = ?"},
      .in_use_text = "Kategori masih dipakai pengeluaran. Nonaktifkan saja.",
      .delete_sql = "DELETE FROM expense_categories WHERE id = ?",
  };
  return masterdata::delete_unless_used(conn, guard, id);
}

}  // namespace kv::expenses
