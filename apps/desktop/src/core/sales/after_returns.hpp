// A credit sale's receivable and payment status once returns have lowered what is owed.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"

namespace kv::sales {

// For a sale whose payment_method is exactly "kredit" (other sales are left alone): net = the
// sale's total - the sum of its sale_returns totals; every receivable of the sale gets amount
// max(net, 0) and the status of the sale's paid_amount against that amount, and the sale the
// status of its paid_amount against net (debt_status, no tolerance). Runs on the caller's open
// transaction, after the returns are written. Errors: 404 "Penjualan tidak ditemukan", 500 with
// the database's text.
Status recompute_sale_after_returns(db::Connection& conn, std::string_view sale_id);

}  // namespace kv::sales
