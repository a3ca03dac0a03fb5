/*
 * Lists and changes customers through SQL on the caller's connection. Both list queries share
 * their columns and row mapper, and create and update store the same four fields under the same
 * rule for a missing credit limit. Deletion hands its conditions to delete_unless_used() as a
 * guard.
 */
#include "core/masterdata/customers.hpp"

#include "core/masterdata/plain_table.hpp"
#include "core/util/uuid.hpp"

namespace kv::masterdata {

namespace {

// customer_row_json() reads these columns by position, so the two must change together.
constexpr std::string_view kColumns =
    "SELECT id, name, phone, address, credit_limit FROM customers";

json::Value customer_row_json(db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},
                      {"name", row.col_text(1)},
                      {"phone", row.col_opt_text(2)},
                      {"address", row.col_opt_text(3)},
                      {"credit_limit", row.col_opt_double(4)}};
}

}  // namespace

Result<json::Value> list_customers(db::Connection& conn, const std::optional<std::string>& search) {
  static const std::string kAll = std::string(kColumns) + " ORDER BY name";
  // ?1 appears twice, so one bound pattern serves both columns. A NULL phone never matches LIKE,
  // which leaves such a customer to be found by name.
  static const std::string kMatching =
      std::string(kColumns) + " WHERE name LIKE ?1 OR phone LIKE ?1 ORDER BY name";
  if (!search) return rows_to_array(conn.query(kAll), customer_row_json);
  // The search text is bound as a value, not joined into the SQL, so quotes in it cannot change
  // the statement; 08 is bound as %08%.
  return rows_to_array(conn.query(kMatching, "%" + *search + "%"), customer_row_json);
}

Result<std::string> create_customer(db::Connection& conn, const CustomerInput& input) {
  std::string id = new_uuid();
  auto done = conn.execute(
      "INSERT INTO customers (id, name, phone, address, credit_limit) VALUES (?, ?, ?, ?, ?)", id,
      input.name, input.phone, input.address, input.credit_limit.value_or(0.0));
  if (!done) return std::move(done).error();
  return id;
}

Status update_customer(db::Connection& conn, const std::string& id, const CustomerInput& input) {
  // Values bind in order, so the id comes last, for the WHERE clause. An absent phone or address
  // clears the stored one rather than keeping it.
  auto done = conn.execute(
      "UPDATE customers SET name = ?, phone = ?, address = ?, credit_limit = ? WHERE id = ?",
      input.name, input.phone, input.address, input.credit_limit.value_or(0.0), id);
  if (!done) return std::move(done).error();
  return Ok{};
}

Status delete_customer(db::Connection& conn, const std::string& id) {
  // Each count takes the customer id as its one parameter. A further table that names customers
  // needs its own count here, or its rows would not hold back the deletion.
  static const DeleteGuard guard{
      .exists_sql = "SELECT id FROM customers WHERE id = ?",
      .missing_text = "Pelanggan tidak ditemukan",
      .usage_counts = {"SELECT COUNT(*) FROM sales WHERE customer_id = ?",
                       "SELECT COUNT(*) FROM pending_sales WHERE customer_id = ?",
                       "SELECT COUNT(*) FROM receivables WHERE customer_id = ?"},
      .in_use_text = "Pelanggan sudah dipakai dalam transaksi",
      .delete_sql = "DELETE FROM customers WHERE id = ?",
  };
  return delete_unless_used(conn, guard, id);
}

}  // namespace kv::masterdata
