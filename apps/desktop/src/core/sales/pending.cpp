/*
 * Stores unfinished carts, lists them with their lines, and hands a cart back by removing it.
 * park_cart prices the lines through price_cart and writes the cart and its lines through the
 * statements here and insert_cart_line. list_pending_sales and restore_cart read the lines through
 * the same helper, so a line looks the same in both replies. restore_cart and delete_cart share
 * remove_cart, which relies on their transaction to make its two deletes one step.
 */
#include "core/sales/pending.hpp"

#include <string>

#include "core/db/transaction.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/sales/cart_lines.hpp"
#include "core/sales/sale_detail.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::sales {

namespace {

// The outer joins keep a cart in the list when it has no customer or its user is gone; the names
// are then null. cart_json reads the columns by position.
constexpr std::string_view kListSql =
    "SELECT p.id, p.label, p.customer_id, c.name, p.subtotal, p.discount, "
    "(SELECT COUNT(*) FROM pending_sale_items i WHERE i.pending_sale_id = p.id), p.parked_by, "
    "u.name, p.parked_at FROM pending_sales p LEFT JOIN users u ON p.parked_by = u.id "
    "LEFT JOIN customers c ON p.customer_id = c.id ORDER BY p.parked_at DESC";
// A parked line carries a sale line's keys but its own id.
const std::string kLinesSql = "SELECT " + std::string(kSaleItemColumns) +
                              " FROM pending_sale_items WHERE pending_sale_id = ? ORDER BY rowid";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM pending_sales";
constexpr std::string_view kLimitSql = "SELECT max_pending FROM app_settings WHERE id = 1";
constexpr std::string_view kInsertCartSql =
    "INSERT INTO pending_sales (id, label, customer_id, subtotal, discount, parked_by) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCartSql =
    "SELECT label, customer_id, discount FROM pending_sales WHERE id = ?";
constexpr std::string_view kDeleteLinesSql =
    "DELETE FROM pending_sale_items WHERE pending_sale_id = ?";
constexpr std::string_view kDeleteCartSql = "DELETE FROM pending_sales WHERE id = ?";

constexpr std::string_view kMissingText = "Pending tidak ditemukan";

// sale_item_row_json reads by position, so the row must come from a statement that selects
// kSaleItemColumns.
json::Value parked_line_json(const db::Statement& row) {
  json::Value line = sale_item_row_json(row);
  line.as_object().erase("id");
  return line;
}

json::Value cart_json(const db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},
                      {"label", s.col_opt_text(1)},
                      {"customer_id", s.col_opt_text(2)},
                      {"customer_name", s.col_opt_text(3)},
                      {"subtotal", s.col_double(4)},
                      {"discount", s.col_double(5)},
                      {"item_count", s.col_int(6)},
                      {"parked_by", s.col_text(7)},
                      {"parked_by_name", s.col_opt_text(8)},
                      {"parked_at", s.col_text(9)}};
}

Result<json::Value> cart_lines(db::Connection& conn, std::string_view cart_id) {
  return masterdata::rows_to_array(conn.query(kLinesSql, cart_id), parked_line_json);
}

// Both lines and cart go; answers whether a cart was there.
Result<bool> remove_cart(db::Connection& conn, std::string_view cart_id) {
  // The lines go first, so that no line is left pointing at a removed cart between the two
  // statements.
  auto lines = conn.execute(kDeleteLinesSql, cart_id);
  if (!lines) return std::move(lines).error();
  auto cart = conn.execute(kDeleteCartSql, cart_id);
  if (!cart) return std::move(cart).error();
  return *cart > 0;
}

}  // namespace

// The carts and their lines come from separate queries. The read transaction shows all of them the
// same state, so a cart restored elsewhere in the meantime cannot appear with an item_count that
// disagrees with its items.
Result<json::Value> list_pending_sales(db::Connection& conn) {
  auto snapshot = db::ReadTransaction::begin(conn);
  if (!snapshot) return std::move(snapshot).error();
  auto listed = masterdata::rows_to_array(conn.query(kListSql), cart_json);
  if (!listed) return std::move(listed).error();
  json::Array& carts = listed->as_array();
  for (json::Value& cart : carts) {
    // The id is present because cart_json sets it on each cart, so the lookup needs no null check.
    auto lines = cart_lines(conn, cart.find("id")->as_string());
    if (!lines) return std::move(lines).error();
    cart["items"] = std::move(lines).value();
  }
  return listed;
}

Result<json::Value> park_cart(db::Connection& conn, std::string_view user_id,
                              const PendingReq& req) {
  if (req.items.empty()) return bad_request("Keranjang kosong");
  if (!numbers::absent_or(req.discount, numbers::signed_money_ok)) {
    return bad_request(std::string(kBadDiscountText));
  }
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  // Counted inside the transaction: parks at the same moment cannot pass the limit together.
  auto count = conn.query_int(kCountSql);
  if (!count) return std::move(count).error();
  auto limit = conn.query_int(kLimitSql);
  if (!limit) return std::move(limit).error();
  // The new cart is not yet in the count, hence >=: with a limit of 5, four stored carts let one
  // more in and five refuse it. A limit of 0 refuses every park.
  if (*count >= *limit) return bad_request("Maksimum pending tercapai");

  auto cart = price_cart(conn, req.items);
  if (!cart) return std::move(cart).error();
  const std::string cart_id = new_uuid();
  // The cart row comes before its lines, which carry its id. The subtotal is stored without the
  // cart discount: lines of 20000 and 5000 with a discount of 2000 store 25000 and 2000 side by
  // side.
  auto inserted = conn.execute(kInsertCartSql, cart_id, req.label, req.customer_id, cart->subtotal,
                               req.discount.value_or(0.0), user_id);
  if (!inserted) return std::move(inserted).error();
  for (const CartLine& line : cart->lines) {
    // `true` selects the pending table. The id of the new line is not needed here, only whether
    // the insert worked.
    auto id = insert_cart_line(conn, true, cart_id, line);
    if (!id) return std::move(id).error();
  }
  KV_TRY(tx->commit());
  return json::Value(json::Object{{"id", cart_id}, {"subtotal", cart->subtotal}});
}

// The reply must be complete before remove_cart runs, since the rows it is built from are then
// gone. Two tills restoring the same cart cannot both receive it: the second finds no row and gets
// the 404.
Result<json::Value> restore_cart(db::Connection& conn, std::string_view cart_id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  json::Value reply;
  {
    auto stmt = conn.query(kCartSql, cart_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found(std::string(kMissingText));
    reply = json::Object{{"label", stmt->col_opt_text(0)},
                         {"customer_id", stmt->col_opt_text(1)},
                         {"discount", stmt->col_double(2)}};
  }
  auto lines = cart_lines(conn, cart_id);
  if (!lines) return std::move(lines).error();
  reply["items"] = std::move(lines).value();
  // The answer whether a cart was there is ignored, because the cart row was already read in this
  // same transaction.
  auto removed = remove_cart(conn, cart_id);
  if (!removed) return std::move(removed).error();
  // A failed commit returns its error instead of the reply, so the till does not receive a cart
  // that is still parked.
  KV_TRY(tx->commit());
  return reply;
}

Status delete_cart(db::Connection& conn, std::string_view cart_id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  auto removed = remove_cart(conn, cart_id);
  if (!removed) return std::move(removed).error();
  // An unknown id returns before the commit, unlike a removed cart, whose deletion lasts only once
  // the commit succeeds.
  if (!*removed) return not_found(std::string(kMissingText));
  return tx->commit();
}

}  // namespace kv::sales
