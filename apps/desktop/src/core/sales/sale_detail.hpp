// The read model of one sale (the receipt prints from it): the header with the names of its
// customer and creator, the id and due date of its receivable, and its lines.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::sales {

// The SaleDetail object: id, invoice_no, customer_id, customer_name, subtotal, discount,
// tax_amount (0 when not stored as a number), total, payment_method, payment_status,
// paid_amount, change_amount, created_by, created_by_name, created_at, receivable_id, due_date
// (the receivable's; both null without one), tax_rate (the rate the sale was made with, 0
// without tax), has_returns, taken_over_from and taken_over_from_name (the cashier who made a
// sale that another user sent on; null otherwise) and items (sale_item_rows_json, by product
// name in byte order).
// Outside a transaction it reads committed data only; inside one (the sale's own writer, before
// its commit) that transaction's snapshot with its own writes. Errors: 404 "Penjualan tidak
// ditemukan", 500 with the database's text.
Result<json::Value> load_sale_detail(db::Connection& conn, std::string_view sale_id);

// One sale_items row of a statement that selected kSaleItemColumns: id, product_id,
// product_name, product_type, unit_id, unit_name, qty, qty_base, unit_price, tier_label,
// discount, subtotal (no sale_id, no tier_id).
json::Value sale_item_row_json(const db::Statement& row);

inline constexpr std::string_view kSaleItemColumns =
    "id, product_id, product_name, product_type, unit_id, unit_name, qty, qty_base, unit_price, "
    "tier_label, discount, subtotal";

}  // namespace kv::sales
