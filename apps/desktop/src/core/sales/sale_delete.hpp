// Taking a sale out of the books as if it had never been made.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"

namespace kv::sales {

// In one BEGIN IMMEDIATE transaction on `conn`: the guards (404 "Penjualan tidak ditemukan";
// 400 "Penjualan tidak dapat dihapus karena piutang sudah ada pelunasan" while its receivable
// has a payment; 400 "Penjualan tidak dapat dihapus karena sudah ada retur" while it has a
// return), then every goods line's slices back to their layers and its qty_base back onto
// stock_base, the sale's `sale` and `return` movements, its receivable and the sale with its
// lines deleted. Errors: those, or 500 with the database's text; nothing changes then.
Status delete_sale(db::Connection& conn, std::string_view sale_id);

}  // namespace kv::sales
