// Parked carts: a till's unfinished cart stored shop-wide and taken back later. Parking prices
// the lines like a sale but touches no stock, payment or number.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

// Every parked cart, newest parked_at first: id, label, customer_id, customer_name, subtotal,
// discount, item_count, parked_by, parked_by_name, parked_at and items (pending line objects:
// the sale line's keys without id and tier_id, in the order parked).
Result<json::Value> list_pending_sales(db::Connection& conn);

// In one BEGIN IMMEDIATE transaction: the limit (the settings row's max_pending, counted over
// every user's carts), the pricing (resolve_cart_line; any quantity is kept) and the rows.
// Answers {id, subtotal}; the cart discount is stored only. Errors: 400 "Keranjang kosong",
// 400 "Maksimum pending tercapai", the pricing's, 500 with the database's text (an unknown
// customer among them).
Result<json::Value> park_cart(db::Connection& conn, std::string_view user_id,
                              const PendingReq& req);

// Reads and removes the cart in one transaction and answers {customer_id, discount, items,
// label} after the commit, so a cart is handed out once. 404 "Pending tidak ditemukan".
Result<json::Value> restore_cart(db::Connection& conn, std::string_view cart_id);

// 404 "Pending tidak ditemukan" when no cart was removed.
Status delete_cart(db::Connection& conn, std::string_view cart_id);

}  // namespace kv::sales
