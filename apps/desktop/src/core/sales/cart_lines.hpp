// Cart lines priced for a document: what sale creation, the sale edit and parking share between
// pricing a request's lines and writing them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/sales/pricing.hpp"
#include "core/sales/records.hpp"

namespace kv::sales {

struct CartLine {
  const CartItemInput* input = nullptr;
  PricedCartLine priced;
  double discount = 0;  // the line's, 0 when absent
  double subtotal = 0;  // gross amount - discount, unbounded
};

struct PricedCart {
  std::vector<CartLine> lines;  // in request order
  double subtotal = 0;          // sum of the line subtotals
};

// Prices every line in request order and stops at the first failure (resolve_cart_line's).
// Each line's quantity and base quantity, on a sale and a parked cart alike, must be above 0
// within the bounds of core/util/number_rules.hpp, else "Qty item tidak valid". A price
// override outside the money range or a discount past it either way: kBadSellPriceText,
// kBadDiscountText; a line amount or running subtotal past it: kSaleTotalInvalidText.
Result<PricedCart> price_cart(db::Connection& conn, const std::vector<CartItemInput>& items);

// "Stok Gula Pasir tidak cukup: tersisa 2 pcs": the product, and what is left of it in its
// base unit (never below 0).
std::string stock_short_text(const PricedCartLine& line, double left);

// The goods lines of one product together must fit what its layers hold (within the
// consumption's tolerance): the first product short gives 400 stock_short_text. Errors of the
// read: 500.
Status check_cart_stock(db::Connection& conn, const PricedCart& cart);

// Inserts the line into `sale_items` (or `pending_sale_items` when `pending`) under `owner_id`
// with a new id; answers that id.
Result<std::string> insert_cart_line(db::Connection& conn, bool pending, std::string_view owner_id,
                                     const CartLine& line);

// A goods sale line's stock leaves: its layers oldest first with their cost rows (400
// stock_short_text of what the layers held for it on a shortfall), stock_base lowered, and a
// `sale` movement of the sale with `note`.
Status issue_line_stock(db::Connection& conn, std::string_view sale_id,
                        std::string_view sale_item_id, const CartLine& line,
                        std::string_view user_id, std::optional<std::string_view> note);

// The note of the movements a sale edit writes.
inline constexpr std::string_view kCorrectionNote = "Koreksi item penjualan";

// Every goods line of the sale gives its stock back: its slices into the very layers they came
// from and its qty_base onto stock_base (NULL counted as 0). With `corrected_by` (an edit), a
// `return` movement with kCorrectionNote per line; without (a deletion), none.
Status release_sale_lines(db::Connection& conn, std::string_view sale_id,
                          std::optional<std::string_view> corrected_by);

}  // namespace kv::sales
