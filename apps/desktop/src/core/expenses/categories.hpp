// Expense categories: every row is listed (inactive ones too) with its number of expenses;
// names are trimmed and need not be unique. The two fixed categories that stock documents book
// into are ordinary rows here: renamed or deactivated, those documents are refused until the
// category is back.
#pragma once

#include <string>

#include "core/db/sqlite.hpp"
#include "core/expenses/records.hpp"
#include "core/json/value.hpp"

namespace kv::expenses {

Result<json::Value> list_expense_categories(db::Connection& conn);
// Answers the new id.
Result<std::string> create_expense_category(db::Connection& conn,
                                            const ExpenseCategoryInput& input);
Status rename_expense_category(db::Connection& conn, const std::string& id,
                               const ExpenseCategoryInput& input);
// 404 "Kategori tidak ditemukan" for an id that names no category.
Status set_expense_category_active(db::Connection& conn, const std::string& id, bool active);
// Refused while any expense names the category.
Status delete_expense_category(db::Connection& conn, const std::string& id);

}  // namespace kv::expenses
