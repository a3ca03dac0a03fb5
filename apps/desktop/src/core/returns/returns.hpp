// Sale returns and purchase returns: creation, edit and deletion, each one BEGIN IMMEDIATE
// transaction on the given connection with every guard (the document, what its lines have left,
// the stock, the receivable or payable) read inside it, so two returns of one line at once can
// never take back more than was sold or bought.
//
// A returned line takes its share of the sold or bought line: base quantity and amount are
// qty / line qty of the line's qty_base and subtotal (0 when the line's qty is not above 0). The
// return is worth those amounts' share of what the document charged, its receipt discount off
// and its tax on (return_lines.hpp return_value: all the document's returns together take their
// cumulative share rounded to the rupiah, each return that less what the others took, the
// return that brings the last of it back taking the rest);
// that value is spread over its lines, and a sale return records its tax part. The money it
// moves on a credit document's debt, and the cash it refunds, are return_money.hpp's.
//
// Refusals shared by all four writers (400): "Minimal satu item retur" (before any lookup),
// "Qty retur harus lebih dari 0" (qty not a finite number above 0, before its line is looked
// up), "Qty retur <name> melebihi sisa (max 2.00)" (above what other returns and the request's
// earlier lines left of the line, by more than 0.0001), "Total retur tidak valid" (the lines'
// shares not above 0), and the costing engine's layer refusals.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/returns/records.hpp"
#include "core/util/result.hpp"

namespace kv::returns {

// Quantity already returned of one sale or purchase line, in that line's unit, as the
// connection sees it (inside a writer's transaction: with its own writes).
Result<double> returned_qty_for_sale_item(db::Connection& conn, std::string_view sale_item_id);
Result<double> returned_qty_for_purchase_item(db::Connection& conn,
                                              std::string_view purchase_item_id);

// Numbers the return "RT-<UTC second>" (the next free second of sale_returns), stores it with
// its lines, gives every goods line back to the layers the sale took it from (stock_base up, a
// 'return' movement "Retur penjualan"), values it and, for a sale paid exactly "kredit", lowers
// the receivable and records the cash it refunds (return_money.hpp). No
// refund_method: "kredit" for such a sale, else "tunai". Answers load_sale_return_detail.
// 404 "Penjualan tidak ditemukan"; 400 "Item penjualan tidak valid" for a line of no line of
// this sale.
Result<json::Value> create_sale_return(db::Connection& conn, std::string_view user_id,
                                       std::string_view sale_id, const SaleReturnFields& req);

// Undoes the stored lines ('sale' movements "Batalkan retur penjualan"), writes the request's
// lines as creation does (each checked and written before the next), replaces refund method and
// note, and values it again (the same lines sent again keep its money); the receivable and the
// refund follow as return_money.hpp settles them.
// 404 "Retur penjualan tidak ditemukan" / "Penjualan tidak ditemukan". When the returned goods
// have left their layers since (a layer below 0 at the end, or a layer the return opened that
// later cost rows name): 400 kReturnStockUsedText, nothing changed. Sending the same lines
// again passes.
Result<json::Value> update_sale_return(db::Connection& conn, std::string_view user_id,
                                       std::string_view id, const SaleReturnFields& req);

// Undoes the stored lines, removes the return and raises the credit sale's receivable by it, its
// refund kept again.
// 404 "Retur penjualan tidak ditemukan"; 400 kReturnStockUsedText as for the edit.
Status delete_sale_return(db::Connection& conn, std::string_view user_id, std::string_view id);

inline constexpr std::string_view kReturnStockUsedText =
    "Stok hasil retur sudah terpakai; retur tidak dapat diubah atau dihapus";

// Numbers the return "RT-<UTC second>" (the next free second of purchase_returns), takes every
// line's base out of the layers (the line's own layer first, then the newest), lowers
// stock_base with a 'return' movement "Retur pembelian", and for a purchase paid exactly
// "kredit" lowers the payable and records the cash the supplier refunds (return_money.hpp). Answers
// load_purchase_return_detail. 404 "Pembelian tidak ditemukan"; 400 "Item pembelian tidak valid",
// "Stok <name> tidak cukup untuk retur" (the request's bases of one product together above its
// stock_base).
Result<json::Value> create_purchase_return(db::Connection& conn, std::string_view user_id,
                                           std::string_view purchase_id,
                                           const PurchaseReturnFields& req);

// Gives the stored lines back to their layers and stock ('purchase' movements "Batalkan retur
// pembelian"), then writes the request's lines as creation does, each checked against the
// stock as the transaction sees it after the undo and the earlier lines; replaces the note and
// values it again as the sale return edit does.
// 404 "Retur pembelian tidak ditemukan".
Result<json::Value> update_purchase_return(db::Connection& conn, std::string_view user_id,
                                           std::string_view id, const PurchaseReturnFields& req);

// Gives the stored lines back, removes the return and raises the credit purchase's payable by it.
// 404 "Retur pembelian tidak ditemukan".
Status delete_purchase_return(db::Connection& conn, std::string_view user_id, std::string_view id);

}  // namespace kv::returns
