/*
 * Builds the JSON of one sale from two queries, one for the header with its joined extras and one
 * for the lines. The header row goes through sale_columns_json, which the sales list also uses for
 * its rows, and the extras and the items array are then added to the same object. Both queries
 * read from one transaction, the caller's if there is one. Columns are read by position, so the
 * select lists and the readers have to change together.
 */
#include "core/sales/sale_detail.hpp"

#include <optional>
#include <string>

#include "core/db/backfills.hpp"
#include "core/db/transaction.hpp"

#include "core/masterdata/plain_table.hpp"
#include "core/sales/sale_rows.hpp"

namespace kv::sales {

namespace {

// Beside the sale's columns: its receivable, the tax rate it was made with, whether it has
// returns (which keep its lines and discount) and the cashier it was taken over from.
const std::string kHeaderSql =
    "SELECT " + std::string(kSaleColumns) + ", r.id, r.due_date, " +
    std::string(db::kSaleTaxRateSql) +
    ", EXISTS (SELECT 1 FROM sale_returns sr WHERE sr.sale_id = s.id), s.taken_over_from, "
    "(SELECT name FROM users WHERE id = s.taken_over_from) " +
    std::string(kSaleJoins) + " LEFT JOIN receivables r ON r.sale_id = s.id WHERE s.id = ? LIMIT 1";

// Uses the shared column list, whose order sale_item_row_json relies on.
const std::string kLinesSql = "SELECT " + std::string(kSaleItemColumns) +
                              " FROM sale_items WHERE sale_id = ? ORDER BY product_name";

}  // namespace

// Positions 0 to 14 follow kSaleColumns. Columns a query selects after these are left to the
// caller, as the detail and the list both do from kSaleColumnCount on.
json::Value sale_columns_json(const db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},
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
                      {"created_at", s.col_text(14)}};
}

json::Value sale_item_row_json(const db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},           {"product_id", row.col_text(1)},
                      {"product_name", row.col_text(2)}, {"product_type", row.col_text(3)},
                      {"unit_id", row.col_opt_text(4)},  {"unit_name", row.col_text(5)},
                      {"qty", row.col_double(6)},        {"qty_base", row.col_double(7)},
                      {"unit_price", row.col_double(8)}, {"tier_label", row.col_opt_text(9)},
                      {"discount", row.col_double(10)},  {"subtotal", row.col_double(11)}};
}

Result<json::Value> load_sale_detail(db::Connection& conn, std::string_view sale_id) {
  // Header and lines from one snapshot; inside a caller's transaction that is the snapshot.
  std::optional<db::ReadTransaction> snapshot;
  // Begins a read transaction only when none is open. The optional lives until the function
  // returns, so an edit committed between the two queries cannot pair an old header with new
  // lines.
  if (!conn.in_transaction()) {
    auto begun = db::ReadTransaction::begin(conn);
    if (!begun) return std::move(begun).error();
    snapshot.emplace(std::move(begun).value());
  }
  json::Value detail;
  {
    auto stmt = conn.query(kHeaderSql, sale_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // An unknown id ends here, before the lines are queried.
    if (!*row) return not_found("Penjualan tidak ditemukan");
    detail = sale_columns_json(*stmt);
    // The extras sit right behind the shared columns in the order kHeaderSql selects them, from +0
    // for the receivable's id to +5 for the name. A new one belongs at the end of that list, or
    // the offsets below shift.
    detail["receivable_id"] = stmt->col_opt_text(kSaleColumnCount);
    detail["due_date"] = stmt->col_opt_text(kSaleColumnCount + 1);
    detail["tax_rate"] = stmt->col_double(kSaleColumnCount + 2);
    detail["has_returns"] = stmt->col_int(kSaleColumnCount + 3) == 1;
    detail["taken_over_from"] = stmt->col_opt_text(kSaleColumnCount + 4);
    detail["taken_over_from_name"] = stmt->col_opt_text(kSaleColumnCount + 5);
  }
  auto items = masterdata::rows_to_array(conn.query(kLinesSql, sale_id), sale_item_row_json);
  if (!items) return std::move(items).error();
  detail["items"] = std::move(items).value();
  return detail;
}

}  // namespace kv::sales
