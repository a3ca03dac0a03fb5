// A user's working shift with the drawer balances they state; nothing ties sales to it.
#pragma once

#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::sales {

// The user's open shift {id, is_open, opened_at, opening_balance, user_id, user_name}, or null.
Result<json::Value> current_shift(db::Connection& conn, std::string_view user_id);

// Test and insert in one BEGIN IMMEDIATE transaction, so a double click cannot open two:
// 400 "Shift sudah terbuka". Answers {id}.
Result<json::Value> open_shift(db::Connection& conn, std::string_view user_id,
                               double opening_balance);

// Closes every open shift of the user with the balance and the current time; no open shift
// changes nothing and is no error.
Status close_shift(db::Connection& conn, std::string_view user_id, double closing_balance);

}  // namespace kv::sales
