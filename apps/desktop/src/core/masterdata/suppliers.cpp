/*
 * Lists, creates, overwrites and deletes rows of the suppliers table. The list goes through
 * rows_to_array and the delete through delete_unless_used, while create and update each run a
 * single statement without opening a transaction. Both writes take the default payment terms from
 * one constant, so an absent value means the same on either path.
 */
#include "core/masterdata/suppliers.hpp"

#include <cstdint>

#include "core/masterdata/plain_table.hpp"
#include "core/util/uuid.hpp"

namespace kv::masterdata {

namespace {

constexpr std::int64_t kDefaultPaymentTermsDays = 30;

// The column numbers follow the SELECT in list_suppliers, so the two must change together. phone
// and address use the optional reader because they may be NULL.
json::Value supplier_row_json(db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},
                      {"name", row.col_text(1)},
                      {"phone", row.col_opt_text(2)},
                      {"address", row.col_opt_text(3)},
                      {"payment_terms_days", row.col_int(4)}};
}

}  // namespace

Result<json::Value> list_suppliers(db::Connection& conn) {
  return rows_to_array(
      conn.query(
          "SELECT id, name, phone, address, payment_terms_days FROM suppliers ORDER BY name"),
      supplier_row_json);
}

Result<std::string> create_supplier(db::Connection& conn, const SupplierInput& input) {
  std::string id = new_uuid();
  auto done = conn.execute(
      "INSERT INTO suppliers (id, name, phone, address, payment_terms_days) VALUES (?, ?, ?, ?, ?)",
      id, input.name, input.phone, input.address,
      input.payment_terms_days.value_or(kDefaultPaymentTermsDays));
  if (!done) return std::move(done).error();
  return id;
}

Status update_supplier(db::Connection& conn, const std::string& id, const SupplierInput& input) {
  // An update that leaves out payment_terms_days turns a stored 45 back into 30.
  auto done = conn.execute(
      "UPDATE suppliers SET name = ?, phone = ?, address = ?, payment_terms_days = ? WHERE id = ?",
      input.name, input.phone, input.address,
      input.payment_terms_days.value_or(kDefaultPaymentTermsDays), id);
  if (!done) return std::move(done).error();
  return Ok{};
}

Status delete_supplier(db::Connection& conn, const std::string& id) {
  // Built once, on the first call; its string_views point at literals, which live as long as the
  // program.
  static const DeleteGuard guard{
      .exists_sql = "SELECT id FROM suppliers WHERE id = ?",
      .missing_text = "Supplier tidak ditemukan",
      .usage_counts = {"SELECT COUNT(*) FROM purchases WHERE supplier_id = ?",
                       "SELECT COUNT(*) FROM payables WHERE supplier_id = ?"},
      .in_use_text = "Supplier sudah dipakai dalam transaksi",
      .delete_sql = "DELETE FROM suppliers WHERE id = ?",
  };
  return delete_unless_used(conn, guard, id);
}

}  // namespace kv::masterdata
