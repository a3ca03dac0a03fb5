// The pieces purchase creation and edit share: the checks and resolution of one bought line,
// the writes of a line (row, cost layer, stock, movement), and the payment state of a purchase.
// Everything runs on the connection of the caller's open transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/purchases/records.hpp"
#include "core/util/result.hpp"

namespace kv::purchases {

// A line as it is stored (purchase_items without id and purchase_id).
struct PurchaseLine {
  std::string product_id;    // as sent
  std::string unit_id;       // of the unit row found, not the request text
  std::string product_name;  // copies at the time of purchase
  std::string unit_name;
  double qty = 0;
  double qty_base = 0;  // qty * the unit's conversion_factor
  double unit_cost = 0;
  double subtotal = 0;  // qty * unit_cost
};

// Creation takes a zero quantity (a line without stock); the edit wants a positive one.
enum class QtyRule { zero_allowed, positive };

// The numbers of one item, before its product is looked up: "Qty item tidak valid" for a
// quantity outside the rule or the bounds (core/util/number_rules.hpp), then "Harga beli tidak
// valid" for a cost below 0 or past the money bound (a negative layer cost would make the cost
// of goods sold negative). Status 400.
Status check_item_numbers(const PurchaseItemInput& item, QtyRule rule);

// Looks the product and unit up and does the line's arithmetic; only reads. Status 400 with
// "Produk tidak ditemukan", "Jasa tidak bisa dibeli", "Satuan tidak valid untuk produk <name>"
// (a given unit that is not the product's) or "Satuan tidak ditemukan untuk produk <name>"
// (blank unit and the product has none; the base unit wins, else the largest factor).
Result<PurchaseLine> resolve_purchase_line(db::Connection& conn, const PurchaseItemInput& item);

// Every item checked and resolved in request order; the first refusal answers: a base quantity
// outside the rule or bounds "Qty item tidak valid", a subtotal or running total past the money
// bound "Total pembelian tidak valid". `total` is the sum of the subtotals in that order.
struct ResolvedLines {
  std::vector<PurchaseLine> lines;
  double total = 0;
};
Result<ResolvedLines> resolve_purchase_lines(db::Connection& conn,
                                             const std::vector<PurchaseItemInput>& items,
                                             QtyRule rule);

// The line's purchase_items row (new id), its cost layer at subtotal / qty_base (none for a
// base quantity of 0), stock_base raised by qty_base and a 'purchase' movement referencing the
// purchase. Errors: the database's text, status 500.
Status write_purchase_line(db::Connection& conn, std::string_view purchase_id,
                           std::string_view user_id, const PurchaseLine& line);

// A stored line, as taking it back needs it.
struct StoredLine {
  std::string id;
  std::string product_id;
  double qty_base = 0;
};

// The purchase's lines in the order the database gives them, read whole before any changes.
Result<std::vector<StoredLine>> stored_lines(db::Connection& conn, std::string_view purchase_id);

// The first column of the first row of `sql` (one text parameter) as text; none without a row.
Result<std::optional<std::string>> first_text(db::Connection& conn, std::string_view sql,
                                              std::string_view key);

// Only the exact text "kredit" buys on credit; "Kredit" and "kredit " are cash.
inline bool is_credit_method(std::string_view method) {
  return method == "kredit";
}

// "paid" once the paid amount reaches the total, "partial" above 0, else "unpaid"; exact.
std::string_view payment_status_of(double paid, double total);

}  // namespace kv::purchases
