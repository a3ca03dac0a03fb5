// What every read of stored sales starts with: the sale's own columns with the names of its
// customer and creator, tax_amount read leniently (0 when not stored as a number).
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::sales {

// Columns 0 to kSaleColumnCount - 1 of a statement "SELECT <kSaleColumns>, ... <kSaleJoins> ...".
inline constexpr std::string_view kSaleColumns =
    "s.id, s.invoice_no, s.customer_id, c.name, s.subtotal, s.discount, "
    "CASE WHEN typeof(s.tax_amount) IN ('integer', 'real') THEN s.tax_amount ELSE 0.0 END, "
    "s.total, s.payment_method, s.payment_status, s.paid_amount, s.change_amount, s.created_by, "
    "u.name, s.created_at";
inline constexpr int kSaleColumnCount = 15;
inline constexpr std::string_view kSaleJoins =
    "FROM sales s LEFT JOIN customers c ON s.customer_id = c.id "
    "LEFT JOIN users u ON s.created_by = u.id";

// id, invoice_no, customer_id, customer_name, subtotal, discount, tax_amount, total,
// payment_method, payment_status, paid_amount, change_amount, created_by, created_by_name,
// created_at.
json::Value sale_columns_json(const db::Statement& row);

}  // namespace kv::sales
