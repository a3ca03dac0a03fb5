// Customers: the parties a sale, a parked sale or a receivable names. `credit_limit` is kept
// as data only; nothing compares a sale with it.
#pragma once

#include <optional>
#include <string>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/masterdata/records.hpp"

namespace kv::masterdata {

// [{address, credit_limit, id, name, phone}] by name in byte order. With `search` (even an
// empty one) only rows whose name or phone is LIKE %search%; the text keeps its LIKE meaning.
Result<json::Value> list_customers(db::Connection& conn, const std::optional<std::string>& search);

// Texts as sent; absent phone/address are NULL, an absent credit limit is 0.
Result<std::string> create_customer(db::Connection& conn, const CustomerInput& input);

// Overwrites all four fields; an unknown id changes nothing and is not an error.
Status update_customer(db::Connection& conn, const std::string& id, const CustomerInput& input);

// 404 "Pelanggan tidak ditemukan"; 400 "Pelanggan sudah dipakai dalam transaksi" while a sale,
// a parked sale or a receivable names the customer.
Status delete_customer(db::Connection& conn, const std::string& id);

}  // namespace kv::masterdata
