/*
 * Builds the JSON of one purchase from two queries, the header joined with its supplier and then
 * the lines. The header is read first, so an unknown id ends in a 404 before the lines are
 * queried. line_json converts each line row for rows_to_array, and the finished array becomes the
 * items member.
 */
#include "core/purchases/purchase_detail.hpp"

#include "core/masterdata/plain_table.hpp"

namespace kv::purchases {

namespace {

constexpr std::string_view kHeaderSql =
    "SELECT p.id, p.invoice_no, p.supplier_id, s.name, p.subtotal, p.total, p.payment_method, "
    "p.payment_status, p.paid_amount, p.created_at "
    "FROM purchases p JOIN suppliers s ON p.supplier_id = s.id WHERE p.id = ?";
constexpr std::string_view kLinesSql =
    "SELECT id, product_id, product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal "
    "FROM purchase_items WHERE purchase_id = ? ORDER BY product_name";

// Indexes 0 to 8 follow the column order of kLinesSql; a column inserted there shifts those after
// it.
json::Value line_json(const db::Statement& s) {
  return json::Value(json::Object{
      {"id", s.col_text(0)},
      {"product_id", s.col_text(1)},
      {"product_name", s.col_text(2)},
      {"unit_id", s.col_text(3)},
      {"unit_name", s.col_text(4)},
      {"qty", s.col_double(5)},
      {"qty_base", s.col_double(6)},
      {"unit_cost", s.col_double(7)},
      {"subtotal", s.col_double(8)},
  });
}

}  // namespace

Result<json::Value> load_purchase_detail(db::Connection& conn, std::string_view id) {
  auto header = conn.query(kHeaderSql, id);
  if (!header) return std::move(header).error();
  auto found = header->step();
  if (!found) return std::move(found).error();
  if (!*found) return not_found("Pembelian tidak ditemukan");
  json::Value detail = json::Value::object();
  detail["id"] = header->col_text(0);
  detail["invoice_no"] = header->col_text(1);
  detail["supplier_id"] = header->col_text(2);
  detail["supplier_name"] = header->col_text(3);
  detail["subtotal"] = header->col_double(4);
  detail["total"] = header->col_double(5);
  detail["payment_method"] = header->col_text(6);
  detail["payment_status"] = header->col_text(7);
  detail["paid_amount"] = header->col_double(8);
  detail["created_at"] = header->col_text(9);

  // A failed query is passed into rows_to_array and comes back as the error of items. A purchase
  // without lines gets an empty array.
  auto items = masterdata::rows_to_array(conn.query(kLinesSql, id), line_json);
  if (!items) return std::move(items).error();
  detail["items"] = std::move(items).value();
  return detail;
}

}  // namespace kv::purchases
