// Operating expenses: recording and editing, the list of a date range, and deletion, which
// undoes the stock usage or correction that booked the expense.
#pragma once

#include <string>

#include "core/db/pool.hpp"
#include "core/expenses/records.hpp"
#include "core/json/value.hpp"

namespace kv::expenses {

// Checks in this order: amount, active category, method ("tunai", "transfer", "qris"), a real
// calendar date. Answers the new id.
Result<std::string> create_expense(db::Connection& conn, const std::string& user_id,
                                   const ExpenseInput& input);

// The same checks; an expense that a stock usage or correction booked also takes "internal"
// and keeps it when no method is sent. 404 "Pengeluaran tidak ditemukan" after every check.
Status update_expense(db::Connection& conn, const std::string& id, const ExpenseInput& input);

// One page of a date range (default: the current local month up to today), newest expense date
// first, with the count and sum over the whole range.
Result<json::Value> list_expenses(db::Connection& conn, const ExpenseListQuery& query);

// In one transaction: the linked usage is reverted or the linked correction reversed (their
// failures 400), else the plain expense is deleted (database failures 500); 404 "Pengeluaran
// tidak ditemukan" when nothing was there, also once a concurrent delete took it.
Status delete_expense(db::Pool& pool, const std::string& id);

}  // namespace kv::expenses
