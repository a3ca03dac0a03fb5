// Changing a stored sale: its customer, the due date of its receivable, its whole-sale discount
// and its lines, in one transaction.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

// Everything, the sale lookup and the pricing included, runs in one BEGIN IMMEDIATE transaction
// on `conn` (not inside a transaction when called). The old lines go back to their layers
// before the new ones are checked and consumed; a sale is on credit when its payment_method is
// "kredit"; a credit sale that has returns gets its receivable from the new total less the
// returns. Answers load_sale_detail after the commit. Errors: 400 with the edit's messages,
// 404 "Penjualan tidak ditemukan", 500 with the database's text (new lines for a sale that has
// returns among them); nothing stays written.
Result<json::Value> update_sale(db::Connection& conn, std::string_view user_id,
                                std::string_view sale_id, const UpdateSaleReq& req);

}  // namespace kv::sales
