// Product categories: the list with product counts, create, rename, delete while unused, and
// the active flag that product creation and update test.
#pragma once

#include <string>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/masterdata/records.hpp"

namespace kv::masterdata {

// Every category, active or not, by name in byte order:
// [{for_type, id, is_active, name, product_count}]. Deleted products count too.
Result<json::Value> list_categories(db::Connection& conn);

// Stored as sent, active. An unknown `for_type` is the table's check failing (500).
Result<std::string> create_category(db::Connection& conn, const CategoryInput& input);

// Name and `for_type` only; the active flag stays. 404 "Kategori tidak ditemukan".
Status update_category(db::Connection& conn, const std::string& id, const CategoryInput& input);

// 400 while any product row, a deleted one included, names the category; an unknown id is
// not an error.
Status delete_category(db::Connection& conn, const std::string& id);

// Sets the active flag and answers the message for the user: 404 for an unknown id, 400 when
// the flag already has that value.
Result<std::string> set_category_active(db::Connection& conn, const std::string& id, bool active);

}  // namespace kv::masterdata
