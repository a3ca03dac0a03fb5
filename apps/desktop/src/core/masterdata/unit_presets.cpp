/*
 * Lists, creates and deletes unit names. Creation trims the name and leaves the duplicate test to
 * the table, translating its refusal into a 400. Deletion has its own transaction instead of
 * delete_unless_used, because that helper binds the id to its counts, while products are matched
 * here by the preset's name, which has to be read first.
 */
#include "core/masterdata/unit_presets.hpp"

#include <cstdint>
#include <optional>

#include "core/db/transaction.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::masterdata {

Result<json::Value> list_unit_presets(db::Connection& conn) {
  return rows_to_array(
      conn.query("SELECT id, name FROM unit_presets ORDER BY name COLLATE NOCASE"),
      [](db::Statement& row) {
        return json::Value(json::Object{{"id", row.col_text(0)}, {"name", row.col_text(1)}});
      });
}

Result<std::string> create_unit_preset(db::Connection& conn, const UnitPresetInput& input) {
  // The view points into input.name, which outlives the insert. " kg " is stored as "kg".
  std::string_view name = trim_unicode_space(input.name);
  if (name.empty()) return bad_request("Nama satuan wajib diisi");
  std::string id = new_uuid();
  auto done = conn.execute("INSERT INTO unit_presets (id, name) VALUES (?, ?)", id, name);
  if (!done) {
    // The NOCASE uniqueness of the column decides what counts as the same name.
    if (done.error().message.find("UNIQUE") != std::string::npos) {
      return bad_request("Nama satuan sudah ada");
    }
    return std::move(done).error();
  }
  return id;
}

Status delete_unit_preset(db::Connection& conn, const std::string& id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  std::optional<std::string> name;
  {
    // The inner block destroys the statement before the DELETE and the commit, so no read stays
    // open on the row; the name is kept in its own string.
    auto stmt = conn.query("SELECT name FROM unit_presets WHERE id = ?", id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row) name = stmt->col_text(0);
  }
  if (!name) return not_found("Satuan tidak ditemukan");
  // " Kg" on a product and "KG" as the preset both reduce to "kg" and count as a use.
  auto units = conn.query_int(
      "SELECT COUNT(*) FROM product_units WHERE LOWER(TRIM(unit_name)) = LOWER(TRIM(?))", *name);
  if (!units) return std::move(units).error();
  auto base_units = conn.query_int(
      "SELECT COUNT(*) FROM products WHERE LOWER(TRIM(base_unit_name)) = LOWER(TRIM(?))", *name);
  if (!base_units) return std::move(base_units).error();
  if (*units > 0 || *base_units > 0) return bad_request("Satuan masih dipakai produk");
  auto done = conn.execute("DELETE FROM unit_presets WHERE id = ?", id);
  if (!done) return std::move(done).error();
  return tx->commit();
}

}  // namespace kv::masterdata
