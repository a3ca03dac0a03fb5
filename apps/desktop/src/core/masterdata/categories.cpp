/*
 * Lists and changes product categories through SQL on the caller's connection. Update and
 * activation look the row up and write it within one transaction, so both steps see the same
 * state; deletion hands its conditions to delete_unless_used() as a guard. Database errors are
 * passed on to the caller, while refusals carry a text meant for the user.
 */
#include "core/masterdata/categories.hpp"

#include "core/db/transaction.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/util/uuid.hpp"

namespace kv::masterdata {

namespace {

constexpr std::string_view kNotFound = "Kategori tidak ditemukan";

// The subquery counts per category, so one without products is still listed, with 0; an inner join
// would drop it.
constexpr std::string_view kListSql = R"SQL(
SELECT c.id, c.name, c.for_type, c.is_active,
       (SELECT COUNT(*) FROM products p WHERE p.category_id = c.id) AS product_count
FROM categories c
ORDER BY c.name)SQL";

// Columns are read by position, so this must follow the SELECT order of kListSql. A stored flag
// other than 1 reads as inactive.
json::Value category_row_json(db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},
                      {"name", row.col_text(1)},
                      {"for_type", row.col_text(2)},
                      {"is_active", row.col_int(3) == 1},
                      {"product_count", row.col_int(4)}};
}

}  // namespace

Result<json::Value> list_categories(db::Connection& conn) {
  return rows_to_array(conn.query(kListSql), category_row_json);
}

Result<std::string> create_category(db::Connection& conn, const CategoryInput& input) {
  std::string id = new_uuid();
  auto done =
      conn.execute("INSERT INTO categories (id, name, for_type, is_active) VALUES (?, ?, ?, 1)", id,
                   input.name, input.for_type);
  if (!done) return std::move(done).error();
  return id;
}

Status update_category(db::Connection& conn, const std::string& id, const CategoryInput& input) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  // An UPDATE that matches no row is not an SQL error, so an unknown id has to be found out before
  // writing.
  auto found = row_exists(conn, "SELECT id FROM categories WHERE id = ?", id);
  if (!found) return std::move(found).error();
  if (!*found) return not_found(std::string(kNotFound));
  auto done = conn.execute("UPDATE categories SET name = ?, for_type = ? WHERE id = ?", input.name,
                           input.for_type, id);
  if (!done) return std::move(done).error();
  return tx->commit();
}

Status delete_category(db::Connection& conn, const std::string& id) {
  // Only product rows are counted; another table that came to refer to categories would need its
  // own count here.
  static const DeleteGuard guard{
      .exists_sql = {},
      .missing_text = {},
      .usage_counts = {"SELECT COUNT(*) FROM products WHERE category_id = ?"},
      .in_use_text =
          "Kategori masih dipakai produk. Nonaktifkan kategori agar tidak muncul di Kasir.",
      .delete_sql = "DELETE FROM categories WHERE id = ?",
  };
  return delete_unless_used(conn, guard, id);
}

Result<std::string> set_category_active(db::Connection& conn, const std::string& id, bool active) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  std::string name;
  std::int64_t stored = 0;
  {
    // The inner block ends the SELECT before the UPDATE and the commit run. Name and flag are
    // copied out because the statement is gone after it.
    auto stmt = conn.query("SELECT name, is_active FROM categories WHERE id = ?", id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    // Two separate outcomes: the step itself failed, or it worked and there was no row.
    if (!row) return std::move(row).error();
    if (!*row) return not_found(std::string(kNotFound));
    name = stmt->col_text(0);
    stored = stmt->col_int(1);
  }
  // Asking for the state already stored is refused before anything is written. The tests are for
  // exactly 1 and 0, so any other stored number would pass both and be overwritten.
  if (active && stored == 1) return bad_request("Kategori sudah aktif");
  if (!active && stored == 0) return bad_request("Kategori sudah dinonaktifkan");
  auto done =
      conn.execute("UPDATE categories SET is_active = ? WHERE id = ?", std::int64_t{active}, id);
  if (!done) return std::move(done).error();
  // The message comes after the commit, so the user is not told of a change that did not go
  // through. For a category Minuman switched off it reads: Kategori "Minuman" dinonaktifkan.
  KV_TRY(tx->commit());
  return "Kategori \"" + name + "\" " + (active ? "diaktifkan kembali" : "dinonaktifkan");
}

}  // namespace kv::masterdata
