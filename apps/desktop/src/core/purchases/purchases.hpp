// Purchases from suppliers: creation, edit, deletion and the list. Each write runs as one
// BEGIN IMMEDIATE transaction on the given connection, with every check and lookup made inside
// it, so what was checked is what gets written.
#pragma once

#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/purchases/records.hpp"
#include "core/util/result.hpp"

namespace kv::purchases {

// Writes the purchase numbered "BL-<UTC second>" (the next free second), one line, layer, stock
// rise and 'purchase' movement per item, and for credit its payable (amount = total, the down
// payment as paid, due date as given or 30 days ahead). Answers {id, invoice_no}.
// Refusals (400), in order: "Supplier wajib diisi", "Minimal satu item", "Supplier tidak
// ditemukan", then per item "Qty item tidak valid" (negative or not finite), "Harga beli tidak
// valid" and the line lookups; then for credit "Uang muka tidak valid" (below 0 or not finite)
// or "Uang muka melebihi total", and "Jatuh tempo tidak valid" (a given due date that is not a
// real YYYY-MM-DD).
Result<json::Value> create_purchase(db::Connection& conn, std::string_view user_id,
                                    const CreatePurchaseReq& req);

// Changes the supplier (with the payable's), replaces every line while their layers are
// untouched, and recomputes totals and payment state; answers load_purchase_detail after the
// commit. The paid amount of a credit purchase is its payable's.
Result<json::Value> update_purchase(db::Connection& conn, std::string_view user_id,
                                    std::string_view id, const UpdatePurchaseReq& req);

// Removes the purchase, its lines' layers and stock, its movements and its payable, refusing
// while a return names it, its payable has payments, or stock from it has been used.
Status delete_purchase(db::Connection& conn, std::string_view id);

// {items, limit, page, total}: newest first, searched on number or supplier name.
Result<json::Value> list_purchases(db::Connection& conn, const ListQuery& query);

}  // namespace kv::purchases
