// The read side of returns: one return as a document, the returnable quantities of a sale or
// a purchase, and the two lists. Each reads in one snapshot on the given connection (inside a
// caller's open transaction, that transaction's view).
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/returns/records.hpp"
#include "core/util/result.hpp"

namespace kv::returns {

// SaleReturnDetail: created_at, created_by, created_by_name, customer_name, id, items, note,
// refund_method, return_no, sale_id, sale_invoice_no, total; `items` the lines by product name
// in byte order, each with id, product_id, product_name, product_type, qty, qty_base,
// sale_item_id, subtotal, unit_id (null without a unit), unit_name, unit_price.
// 404 "Retur penjualan tidak ditemukan".
Result<json::Value> load_sale_return_detail(db::Connection& conn, std::string_view id);

// PurchaseReturnDetail: created_at, created_by, created_by_name, id, items, note, purchase_id,
// purchase_invoice_no, return_no, supplier_name, total; lines with id, product_id,
// product_name, purchase_item_id, qty, qty_base, subtotal, unit_cost, unit_id, unit_name.
// 404 "Retur pembelian tidak ditemukan".
Result<json::Value> load_purchase_return_detail(db::Connection& conn, std::string_view id);

// {items, sale}: the sale's detail as GET /sales/{id} answers it, and per line (in its order)
// sale_item_id, product_id, product_name, product_type, unit_id, unit_name, unit_price,
// subtotal, qty_sold, qty_returned (over all returns) and qty_returnable (never below 0).
// 404 "Penjualan tidak ditemukan".
Result<json::Value> sale_returnable(db::Connection& conn, std::string_view sale_id);

// {items, purchase}: the same for a purchase, with purchase_item_id, unit_cost and qty_bought
// and no product_type. 404 "Pembelian tidak ditemukan".
Result<json::Value> purchase_returnable(db::Connection& conn, std::string_view purchase_id);

// {items, limit, page, total}, newest first. `sale_id` (`purchase_id`), when present even
// empty, narrows to that document's returns and wins over `search`; else a search (trimmed,
// bound as %text%) looks at the return number, the document number and the party's name. Each
// row is the detail's header without items, with item_count.
Result<json::Value> list_sale_returns(db::Connection& conn, const ReturnListQuery& query);
Result<json::Value> list_purchase_returns(db::Connection& conn, const ReturnListQuery& query);

}  // namespace kv::returns
