#include "core/sales/sale_detail.hpp"

#include <string>

#include "core/sales/read_snapshot.hpp"

namespace kv::sales {

namespace {

constexpr std::string_view kHeaderSql =
    "SELECT s.id, s.invoice_no, s.customer_id, c.name, s.subtotal, s.discount, "
    "CASE WHEN typeof(s.tax_amount) IN ('integer', 'real') THEN s.tax_amount ELSE 0.0 END, "
    "s.total, s.payment_method, s.payment_status, s.paid_amount, s.change_amount, s.created_by, "
    "u.name, s.created_at, r.id, r.due_date "
    "FROM sales s LEFT JOIN customers c ON s.customer_id = c.id "
    "LEFT JOIN users u ON s.created_by = u.id LEFT JOIN receivables r ON r.sale_id = s.id "
    "WHERE s.id = ? LIMIT 1";

const std::string kLinesSql = "SELECT " + std::string(kSaleItemColumns) +
                              " FROM sale_items WHERE sale_id = ? ORDER BY product_name";

}  // namespace

json::Value sale_item_row_json(const db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},           {"product_id", row.col_text(1)},
                      {"product_name", row.col_text(2)}, {"product_type", row.col_text(3)},
                      {"unit_id", row.col_opt_text(4)},  {"unit_name", row.col_text(5)},
                      {"qty", row.col_double(6)},        {"qty_base", row.col_double(7)},
                      {"unit_price", row.col_double(8)}, {"tier_label", row.col_opt_text(9)},
                      {"discount", row.col_double(10)},  {"subtotal", row.col_double(11)}};
}

Result<json::Value> load_sale_detail(db::Connection& conn, std::string_view sale_id) {
  ReadSnapshot snapshot(conn);
  json::Value detail;
  {
    auto stmt = conn.query(kHeaderSql, sale_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found("Penjualan tidak ditemukan");
    const db::Statement& s = *stmt;
    detail = json::Object{{"id", s.col_text(0)},
                          {"invoice_no", s.col_text(1)},
                          {"customer_id", s.col_opt_text(2)},
                          {"customer_name", s.col_opt_text(3)},
                          {"subtotal", s.col_double(4)},
                          {"discount", s.col_double(5)},
                          {"tax_amount", s.col_double(6)},
                          {"total", s.col_double(7)},
                          {"payment_method", s.col_text(8)},
                          {"payment_status", s.col_text(9)},
                          {"paid_amount", s.col_double(10)},
                          {"change_amount", s.col_double(11)},
                          {"created_by", s.col_text(12)},
                          {"created_by_name", s.col_opt_text(13)},
                          {"created_at", s.col_text(14)},
                          {"receivable_id", s.col_opt_text(15)},
                          {"due_date", s.col_opt_text(16)}};
  }
  auto stmt = conn.query(kLinesSql, sale_id);
  if (!stmt) return std::move(stmt).error();
  json::Array items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    items.push_back(sale_item_row_json(*stmt));
  }
  detail["items"] = json::Value(std::move(items));
  return detail;
}

}  // namespace kv::sales
