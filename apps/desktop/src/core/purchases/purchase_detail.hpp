// One purchase as GET /purchases/{id} answers it; also the reply of the purchase edit and the
// form in which purchase returns show a purchase and its lines.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::purchases {

// The purchase `id` (bound as given) with its supplier's name and its lines; only reads, on
// the given connection (inside the caller's transaction when it has one open).
//
// Reply, eleven keys: created_at, id, invoice_no, items, paid_amount, payment_method,
// payment_status, subtotal, supplier_id, supplier_name, total. `items` holds one object per
// purchase_items row ordered by product_name (byte order), each with exactly id, product_id,
// product_name, qty, qty_base, subtotal, unit_cost, unit_id, unit_name.
//
// Errors: 404 "Pembelian tidak ditemukan" when no purchase has that id or its supplier row is
// gone; 500 with the database's text.
Result<json::Value> load_purchase_detail(db::Connection& conn, std::string_view id);

}  // namespace kv::purchases
