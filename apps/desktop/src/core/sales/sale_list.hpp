// The list of sales, newest first, for the sales screens.
#pragma once

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

// With none of page, limit, search and idempotency_key: a bare array of the newest 500 sales.
// Otherwise {items, limit, page, total} with http::paging's window; a search trimmed of Unicode
// white space and not empty keeps the sales whose invoice number, customer name or creator name is
// LIKE %search% (the text keeps its LIKE meaning); an `idempotency_key` keeps only the sale that
// key made (the search then plays no part), and a key whose sale was in doubt in this process
// answers 503 kSaleInDoubtText, since only the next start can say. Each item: the sale's columns
// but shift_id, customer_name, created_by_name and item_count (an integer). The count and the page
// are read in one snapshot. Errors: 500 with the database's text.
Result<json::Value> list_sales(db::Connection& conn, const ListQuery& query);

}  // namespace kv::sales
