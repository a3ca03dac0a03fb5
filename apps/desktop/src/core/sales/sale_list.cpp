/*
 * Serves the sales list, newest first, in two shapes: a bare array when the query sets no
 * parameter, otherwise an object with one page of items and the total count. A paged request takes
 * one of three routes, by idempotency key, without a filter or by search text, and each pairs a
 * count query with a page query using the same filter. Both queries run in one read snapshot, so
 * the total and the page describe the same state.
 */
#include "core/sales/sale_list.hpp"

#include <string>

#include "core/db/transaction.hpp"
#include "core/http/paging.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/sales/sale_create.hpp"
#include "core/sales/sale_rows.hpp"
#include "core/util/text.hpp"

namespace kv::sales {

namespace {

// The line count comes directly after the shared columns, which is where sale_row_json reads it.
const std::string kRowSelect = "SELECT " + std::string(kSaleColumns) +
                               ", (SELECT COUNT(*) FROM sale_items si WHERE si.sale_id = s.id) " +
                               std::string(kSaleJoins) + " ";
// The numbered ?1 lets one bound pattern serve all three comparisons. A NULL name does not stop a
// row from matching on another column.
constexpr std::string_view kSearch =
    "WHERE s.invoice_no LIKE ?1 OR c.name LIKE ?1 OR u.name LIKE ?1 ";

const std::string kNewestSql = kRowSelect + "ORDER BY s.created_at DESC LIMIT 500";
const std::string kPageSql = kRowSelect + "ORDER BY s.created_at DESC LIMIT ? OFFSET ?";
const std::string kSearchPageSql =
    kRowSelect + std::string(kSearch) + "ORDER BY s.created_at DESC LIMIT ?2 OFFSET ?3";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM sales";
const std::string kSearchCountSql =
    "SELECT COUNT(*) " + std::string(kSaleJoins) + " " + std::string(kSearch);
constexpr std::string_view kKeyed = "WHERE s.idempotency_key = ?1 ";
const std::string kKeyedPageSql =
    kRowSelect + std::string(kKeyed) + "ORDER BY s.created_at DESC LIMIT ?2 OFFSET ?3";
const std::string kKeyedCountSql =
    "SELECT COUNT(*) " + std::string(kSaleJoins) + " " + std::string(kKeyed);

json::Value sale_row_json(const db::Statement& row) {
  json::Value out = sale_columns_json(row);
  out["item_count"] = row.col_int(kSaleColumnCount);
  return out;
}

Result<json::Value> rows(Result<db::Statement> stmt) {
  return masterdata::rows_to_array(std::move(stmt), sale_row_json);
}

}  // namespace

Result<json::Value> list_sales(db::Connection& conn, const ListQuery& query) {
  // An empty search or a page alone already counts as a parameter and gets the paged object.
  if (!query.page && !query.limit && !query.search && !query.idempotency_key) {
    return rows(conn.query(kNewestSql));
  }
  // A key whose sale was in doubt in this process: only the next start can tell.
  if (query.idempotency_key && conn.storage().in_doubt(sale_key_mark(*query.idempotency_key))) {
    return Error{503, std::string(kSaleInDoubtText)};
  }

  const http::Paging window = http::paging(query.page, query.limit);
  // A search of nothing but spaces trims to empty and takes the unfiltered route.
  const std::string_view text =
      query.search ? trim_unicode_space(*query.search) : std::string_view();
  auto snapshot = db::ReadTransaction::begin(conn);
  if (!snapshot) return std::move(snapshot).error();
  Result<std::int64_t> total = std::int64_t{0};
  Result<json::Value> items = json::Value();
  // The key wins over the search text, which is ignored when both are given.
  if (query.idempotency_key) {
    total = conn.query_int(kKeyedCountSql, *query.idempotency_key);
    if (total) {
      items = rows(conn.query(kKeyedPageSql, *query.idempotency_key, window.limit, window.offset));
    }
  } else if (text.empty()) {
    total = conn.query_int(kCountSql);
    if (total) items = rows(conn.query(kPageSql, window.limit, window.offset));
  } else {
    // Matches the text anywhere in the value: "12" becomes "%12%" and finds "A-0123".
    const std::string pattern = "%" + std::string(text) + "%";
    total = conn.query_int(kSearchCountSql, pattern);
    if (total) items = rows(conn.query(kSearchPageSql, pattern, window.limit, window.offset));
  }
  // A failed count skips the page query and leaves items as a null value, so the count's error has
  // to be checked first.
  if (!total) return std::move(total).error();
  if (!items) return std::move(items).error();
  return json::Value(json::Object{{"items", std::move(items).value()},
                                  {"limit", window.limit},
                                  {"page", window.page},
                                  {"total", *total}});
}

}  // namespace kv::sales
