// Suppliers: the parties purchases and payables name. `payment_terms_days` is kept as data
// only; no due date is computed from it.
#pragma once

#include <string>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/masterdata/records.hpp"

namespace kv::masterdata {

// Every supplier, [{address, id, name, payment_terms_days, phone}] by name in byte order.
Result<json::Value> list_suppliers(db::Connection& conn);

// Texts as sent; absent phone/address are NULL, absent payment terms are 30 days.
Result<std::string> create_supplier(db::Connection& conn, const SupplierInput& input);

// Overwrites all four fields; an unknown id changes nothing and is not an error.
Status update_supplier(db::Connection& conn, const std::string& id, const SupplierInput& input);

// 404 "Supplier tidak ditemukan"; 400 "Supplier sudah dipakai dalam transaksi" while a
// purchase or a payable names the supplier.
Status delete_supplier(db::Connection& conn, const std::string& id);

}  // namespace kv::masterdata
