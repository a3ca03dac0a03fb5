/*
 * Turns the lines of a request into priced cart lines, writes them under a sale or a parked cart,
 * and moves goods stock out and back. price_cart produces the PricedCart that the other steps
 * read, and check_cart_stock tests it without writing. insert_cart_line must run before
 * issue_line_stock, which takes the new line's id to tie the consumed cost layers to it.
 * release_sale_lines is the way back and works from the stored rows, not from a cart. No function
 * here opens a transaction, so undoing a half-done sequence is up to the caller.
 */
#include "core/sales/cart_lines.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::sales {

namespace {

constexpr std::string_view kInsertSaleItemSql =
    "INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name, "
    "product_type, qty, qty_base, unit_price, tier_id, tier_label, discount, subtotal) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertPendingItemSql =
    "INSERT INTO pending_sale_items (id, pending_sale_id, product_id, unit_id, product_name, "
    "unit_name, product_type, qty, qty_base, unit_price, tier_id, tier_label, discount, subtotal) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A NULL stock_base stays NULL here, because NULL minus a number is NULL in SQL.
constexpr std::string_view kLowerStockSql =
    "UPDATE products SET stock_base = stock_base - ? WHERE id = ?";
constexpr std::string_view kGoodsLinesSql =
    "SELECT id, product_id, qty_base FROM sale_items WHERE sale_id = ? AND product_type = "
    "'barang'";
constexpr std::string_view kRaiseStockSql =
    "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = ?";

}  // namespace

// Nothing is written, so a refused line leaves no trace in the database. The returned lines point
// into `items`, which must outlive the cart and must not be resized while the cart is in use.
Result<PricedCart> price_cart(db::Connection& conn, const std::vector<CartItemInput>& items) {
  PricedCart cart;
  cart.lines.reserve(items.size());
  // A parked line is a sale line waiting: it takes the same quantities.
  auto qty_ok = numbers::positive_quantity;
  for (const CartItemInput& item : items) {
    if (!qty_ok(item.qty)) return bad_request("Qty item tidak valid");
    if (!numbers::absent_or(item.unit_price_override, numbers::money_ok)) {
      return bad_request(std::string(kBadSellPriceText));
    }
    if (!numbers::absent_or(item.discount, numbers::signed_money_ok)) {
      return bad_request(std::string(kBadDiscountText));
    }
    auto priced = resolve_cart_line(conn, item);
    if (!priced) return std::move(priced).error();
    // The quantity sent can be fine while the base quantity is not, because the stored conversion
    // factor comes in between: qty 2 with a factor of 0 gives 0 and is refused.
    if (!qty_ok(priced->qty_base)) return bad_request("Qty item tidak valid");
    CartLine line{&item, std::move(priced).value(), item.discount.value_or(0.0), 0.0};
    // The discount is signed: a gross amount of 10000 with discount 1500 gives 8500, with discount
    // -500 it gives 10500. A discount above the gross amount makes the line negative, which is why
    // the running subtotal is tested with the signed range.
    line.subtotal = line.priced.gross_amount - line.discount;
    cart.subtotal += line.subtotal;
    // Each number sent is bounded; the stored prices and the sums need not be.
    if (!numbers::money_ok(line.priced.gross_amount) || !numbers::signed_money_ok(cart.subtotal)) {
      return bad_request(std::string(kSaleTotalInvalidText));
    }
    cart.lines.push_back(std::move(line));
  }
  return cart;
}

std::string stock_short_text(const PricedCartLine& line, double left) {
  std::string text =
      "Stok " + line.product_name + " tidak cukup: tersisa " + format_quantity(std::max(left, 0.0));
  // An empty base unit name ends the text at the number, without a trailing space.
  if (!line.base_unit_name.empty()) text += " " + line.base_unit_name;
  return text;
}

// Quantities are added up per product before the comparison, since lines that fit one by one can
// be short together: with 10 held, two lines of 6 each pass alone but need 12. Lines that are not
// goods are skipped.
Status check_cart_stock(db::Connection& conn, const PricedCart& cart) {
  // Per product, in the order its first line comes.
  std::vector<std::pair<const CartLine*, double>> wanted;
  for (const CartLine& line : cart.lines) {
    if (!line.priced.is_goods()) continue;
    auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) {
      return w.first->input->product_id == line.input->product_id;
    });
    if (same == wanted.end()) {
      wanted.emplace_back(&line, line.priced.qty_base);
    } else {
      same->second += line.priced.qty_base;
    }
  }
  for (const auto& [line, qty_base] : wanted) {
    auto available = costing::layer_stock(conn, line->input->product_id);
    if (!available) return std::move(available).error();
    // The tolerance keeps tiny floating-point differences in summed base quantities from refusing
    // a cart that takes exactly what is left.
    if (qty_base > *available + costing::kShortfallTolerance) {
      return bad_request(stock_short_text(line->priced, *available));
    }
  }
  return Ok{};
}

Result<std::string> insert_cart_line(db::Connection& conn, bool pending, std::string_view owner_id,
                                     const CartLine& line) {
  std::string id = new_uuid();
  const PricedCartLine& p = line.priced;
  // Both statements list the same columns in the same order apart from the owner's column name, so
  // one list of values serves both. A column added to one table's statement has to be added to the
  // other as well.
  auto done = conn.execute(pending ? kInsertPendingItemSql : kInsertSaleItemSql, id, owner_id,
                           line.input->product_id, p.unit_id, p.product_name, p.unit_name,
                           p.product_type, line.input->qty, p.qty_base, p.unit_price, p.tier_id,
                           p.tier_label, line.discount, line.subtotal);
  if (!done) return std::move(done).error();
  return id;
}

Status issue_line_stock(db::Connection& conn, std::string_view sale_id,
                        std::string_view sale_item_id, const CartLine& line,
                        std::string_view user_id, std::optional<std::string_view> note) {
  const std::string& product_id = line.input->product_id;
  const double qty_base = line.priced.qty_base;
  // The layers are consumed first because this step can find a shortfall, and then neither
  // stock_base nor the movements have been touched. The callback builds the message from the
  // amount the layers held at that moment.
  KV_TRY(costing::consume_fifo_for_sale_item(
      conn, product_id, sale_item_id, qty_base,
      [&](double held) { return stock_short_text(line.priced, held); }));
  auto lowered = conn.execute(kLowerStockSql, qty_base, product_id);
  if (!lowered) return std::move(lowered).error();
  // Stock leaving is a negative movement: 3 boxes of 12 write -36, and an edit that releases the
  // line later writes +36.
  return costing::write_movement(conn, product_id, -qty_base, costing::MovementType::sale, sale_id,
                                 note, user_id);
}

Status release_sale_lines(db::Connection& conn, std::string_view sale_id,
                          std::optional<std::string_view> corrected_by) {
  struct Line {
    std::string id, product_id;
    double qty_base;
  };
  // The lines are collected first and the statement goes out of scope with the block, so the
  // updates below do not run while sale_items is still being read.
  std::vector<Line> lines;
  {
    auto stmt = conn.query(kGoodsLinesSql, sale_id);
    if (!stmt) return std::move(stmt).error();
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      lines.push_back({stmt->col_text(0), stmt->col_text(1), stmt->col_double(2)});
    }
  }
  for (const Line& line : lines) {
    KV_TRY(costing::release_sale_item_costs(conn, line.id));
    auto raised = conn.execute(kRaiseStockSql, line.qty_base, line.product_id);
    if (!raised) return std::move(raised).error();
    // The check gets only the product id, so it has to follow the raise to judge the new stock. A
    // product on two lines is raised and checked twice.
    KV_TRY(numbers::check_stock_ceiling(conn, line.product_id));
    if (corrected_by) {
      KV_TRY(costing::write_movement(conn, line.product_id, line.qty_base,
                                     costing::MovementType::return_, sale_id, kCorrectionNote,
                                     *corrected_by));
    }
  }
  return Ok{};
}

}  // namespace kv::sales
