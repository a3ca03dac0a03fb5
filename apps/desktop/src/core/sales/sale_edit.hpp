// Changing a stored sale: its customer, the due date of its receivable, its whole-sale discount
// and its lines, in one transaction.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

inline constexpr std::string_view kReturnedSaleText =
    "Penjualan dengan retur tidak dapat diubah item atau diskonnya; hapus returnya dulu";

// Everything, the sale lookup and the pricing included, runs in one BEGIN IMMEDIATE transaction
// on `conn` (not inside a transaction when called). Totals are priced at the sale's own tax
// rate, never the settings' of the day. The old lines go back to their layers before the new
// ones are checked and consumed; a sale is on credit when its payment_method is "kredit". A sale
// with returns keeps the lines and discount its returns were valued from: an edit changing
// either is refused (kReturnedSaleText), one sending them again changes only its customer and
// due date. Answers load_sale_detail after the commit. Errors: 400 with the edit's messages,
// 404 "Penjualan tidak ditemukan", 500 with the database's text; nothing stays written.
Result<json::Value> update_sale(db::Connection& conn, std::string_view user_id,
                                std::string_view sale_id, const UpdateSaleReq& req);

}  // namespace kv::sales
