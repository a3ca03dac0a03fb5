/*
 * Answers one page of purchases, newest first, with the count of everything that matches. The
 * request's page and limit become a window and its search text an optional LIKE pattern; whether
 * that pattern exists picks the plain or the searching pair of statements. The count runs before
 * the page, and a failure of either ends the call with that error. Both statements of a pair use
 * the same join and condition, so they must be changed together or the total stops describing the
 * rows being paged.
 */
#include <string>

#include "core/debts/search.hpp"
#include "core/http/paging.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/purchases/purchases.hpp"

namespace kv::purchases {

namespace {

// The inner join leaves out a purchase whose supplier row is gone, in the count and the page.
constexpr std::string_view kCountSql =
    "SELECT COUNT(*) FROM purchases p JOIN suppliers s ON p.supplier_id = s.id";
constexpr std::string_view kCountSearchSql =
    "SELECT COUNT(*) FROM purchases p JOIN suppliers s ON p.supplier_id = s.id "
    "WHERE p.invoice_no LIKE ? OR s.name LIKE ?";
// Without an ORDER BY tie-breaker, purchases sharing one created_at have no fixed order among
// themselves.
constexpr std::string_view kPageSql =
    "SELECT p.id, p.invoice_no, s.name, p.total, p.payment_method, p.payment_status, "
    "p.created_at FROM purchases p JOIN suppliers s ON p.supplier_id = s.id "
    "ORDER BY p.created_at DESC LIMIT ? OFFSET ?";
constexpr std::string_view kPageSearchSql =
    "SELECT p.id, p.invoice_no, s.name, p.total, p.payment_method, p.payment_status, "
    "p.created_at FROM purchases p JOIN suppliers s ON p.supplier_id = s.id "
    "WHERE p.invoice_no LIKE ? OR s.name LIKE ? ORDER BY p.created_at DESC LIMIT ? OFFSET ?";

// Reads columns by position, so both page statements must keep this select order.
json::Value item_json(const db::Statement& s) {
  return json::Value(json::Object{
      {"id", s.col_text(0)},
      {"invoice_no", s.col_text(1)},
      {"supplier_name", s.col_text(2)},
      {"total", s.col_double(3)},
      {"payment_method", s.col_text(4)},
      {"payment_status", s.col_text(5)},
      {"created_at", s.col_text(6)},
  });
}

}  // namespace

Result<json::Value> list_purchases(db::Connection& conn, const ListQuery& query) {
  http::Paging window = http::paging(query.page, query.limit);
  auto pattern = debts::search_pattern(query.search);
  auto total =
      pattern ? conn.query_int(kCountSearchSql, *pattern, *pattern) : conn.query_int(kCountSql);
  if (!total) return std::move(total).error();
  auto items = masterdata::rows_to_array(
      pattern ? conn.query(kPageSearchSql, *pattern, *pattern, window.limit, window.offset)
              : conn.query(kPageSql, window.limit, window.offset),
      item_json);
  if (!items) return std::move(items).error();
  // limit and page are echoed from the computed window, not from the raw query.
  json::Value reply = json::Value::object();
  reply["items"] = std::move(items).value();
  reply["limit"] = window.limit;
  reply["page"] = window.page;
  reply["total"] = *total;
  return reply;
}

}  // namespace kv::purchases
