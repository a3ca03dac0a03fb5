// Numbers of sales, purchases and returns: a prefix and the UTC second, "JL-20261216093015".
#pragma once

#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"

namespace kv::db {

// The numbered document tables; each names its number column.
enum class NumberedTable { sales, purchases, sale_returns, purchase_returns };

// The prefix and the current UTC second, or the first later second no row of `table` holds.
// Run it inside the writer's transaction, so two tills in one second both get a number.
Result<std::string> next_document_number(Connection& conn, NumberedTable table,
                                         std::string_view prefix);

}  // namespace kv::db
