/*
 * Turns requested purchase items into priced lines and writes them with their effects on cost and
 * stock. Resolving looks up product and unit, computes base quantity and subtotal, and only reads;
 * writing takes the resolved line and opens no transaction, so the caller must hold one. The
 * remaining helpers read stored lines, fetch a single text and name a payment status for the other
 * purchase operations.
 */
#include "core/purchases/purchase_lines.hpp"

#include <cmath>
#include <optional>

#include "core/costing/costing.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::purchases {

namespace {

constexpr std::string_view kProductSql = "SELECT name, product_type FROM products WHERE id = ?";
// The product_id condition refuses a unit that exists but belongs to another product.
constexpr std::string_view kGivenUnitSql =
    "SELECT id, unit_name, conversion_factor FROM product_units WHERE id = ? AND product_id = ?";
// The base unit wins; without one, the largest factor does, so of 12 and 24 the unit with 24 is
// taken.
constexpr std::string_view kDefaultUnitSql =
    "SELECT id, unit_name, conversion_factor FROM product_units WHERE product_id = ? "
    "ORDER BY is_base DESC, conversion_factor DESC LIMIT 1";
constexpr std::string_view kInsertLineSql =
    "INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, unit_name, "
    "qty, qty_base, unit_cost, subtotal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kStoredLinesSql =
    "SELECT id, product_id, qty_base FROM purchase_items WHERE purchase_id = ?";
// COALESCE counts a NULL stock as 0; NULL plus a quantity would stay NULL.
constexpr std::string_view kRaiseStockSql =
    "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = ?";

// factor is the number of base units in one of this unit.
struct Unit {
  std::string id;
  std::string name;
  double factor = 1;
};

// The first row of a unit query; none when there is no row or the read fails (both refuse).
template <class... Args>
std::optional<Unit> first_unit(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.query(sql, args...);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return Unit{stmt->col_text(0), stmt->col_text(1), stmt->col_double(2)};
}

// Applied twice to each line, to the quantity sent and to the quantity in base units.
bool qty_fits(double qty, QtyRule rule) {
  return rule == QtyRule::zero_allowed ? numbers::quantity_or_zero(qty)
                                       : numbers::positive_quantity(qty);
}

}  // namespace

Status check_item_numbers(const PurchaseItemInput& item, QtyRule rule) {
  if (!qty_fits(item.qty, rule)) return bad_request("Qty item tidak valid");
  if (!numbers::money_ok(item.unit_cost)) return bad_request("Harga beli tidak valid");
  return Ok{};
}

Result<PurchaseLine> resolve_purchase_line(db::Connection& conn, const PurchaseItemInput& item) {
  std::string name;
  std::string type;
  {
    // A failed read gets the same answer as a missing product; the database's own error is not
    // passed on.
    auto stmt = conn.query(kProductSql, item.product_id);
    if (!stmt) return bad_request("Produk tidak ditemukan");
    auto row = stmt->step();
    if (!row || !*row) return bad_request("Produk tidak ditemukan");
    name = stmt->col_text(0);
    type = stmt->col_text(1);
  }
  if (type == "jasa") return bad_request("Jasa tidak bisa dibeli");

  std::optional<Unit> unit;
  // A unit_id of nothing but white space counts as not given and selects the default unit.
  if (!trim_unicode_space(item.unit_id).empty()) {
    unit = first_unit(conn, kGivenUnitSql, item.unit_id, item.product_id);
    if (!unit) return bad_request("Satuan tidak valid untuk produk " + name);
  } else {
    unit = first_unit(conn, kDefaultUnitSql, item.product_id);
    if (!unit) return bad_request("Satuan tidak ditemukan untuk produk " + name);
  }

  PurchaseLine line;
  line.product_id = item.product_id;
  line.unit_id = std::move(unit->id);
  line.product_name = std::move(name);
  line.unit_name = std::move(unit->name);
  line.qty = item.qty;
  // For 2 boxes of factor 12 at 6000 each, qty_base is 24 and subtotal is 12000. unit_cost stays
  // the price of one box, not of one base unit.
  line.qty_base = item.qty * unit->factor;
  line.unit_cost = item.unit_cost;
  line.subtotal = item.qty * item.unit_cost;
  return line;
}

Result<ResolvedLines> resolve_purchase_lines(db::Connection& conn,
                                             const std::vector<PurchaseItemInput>& items,
                                             QtyRule rule) {
  ResolvedLines out;
  out.lines.reserve(items.size());
  for (const auto& item : items) {
    KV_TRY(check_item_numbers(item, rule));
    auto line = resolve_purchase_line(conn, item);
    if (!line) return std::move(line).error();
    // item.qty has already passed this rule, but a large conversion factor can still carry the
    // product out of range.
    if (!qty_fits(line->qty_base, rule)) return bad_request("Qty item tidak valid");
    out.total += line->subtotal;
    // Each number sent is bounded; their products and sums need not be.
    if (!numbers::money_ok(line->subtotal) || !numbers::money_ok(out.total)) {
      return bad_request("Total pembelian tidak valid");
    }
    out.lines.push_back(std::move(line).value());
  }
  return out;
}

// The order matters: the line is inserted first, then the cost layer that names it by line_id,
// then the stock is raised and the movement written.
Status write_purchase_line(db::Connection& conn, std::string_view purchase_id,
                           std::string_view user_id, const PurchaseLine& line) {
  std::string line_id = new_uuid();
  auto inserted = conn.execute(kInsertLineSql, line_id, purchase_id, line.product_id, line.unit_id,
                               line.product_name, line.unit_name, line.qty, line.qty_base,
                               line.unit_cost, line.subtotal);
  if (!inserted) return std::move(inserted).error();
  KV_TRY(
      costing::record_purchase_layer(conn, line.product_id, line_id, line.qty_base, line.subtotal));
  auto raised = conn.execute(kRaiseStockSql, line.qty_base, line.product_id);
  if (!raised) return std::move(raised).error();
  // The check follows the UPDATE, so it sees the raised stock. A refusal leaves the earlier writes
  // in the open transaction, which the caller must not commit.
  KV_TRY(numbers::check_stock_ceiling(conn, line.product_id));
  return costing::write_movement(conn, line.product_id, line.qty_base,
                                 costing::MovementType::purchase, purchase_id, std::nullopt,
                                 user_id);
}

Result<std::vector<StoredLine>> stored_lines(db::Connection& conn, std::string_view purchase_id) {
  auto stmt = conn.query(kStoredLinesSql, purchase_id);
  if (!stmt) return std::move(stmt).error();
  std::vector<StoredLine> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    out.push_back(StoredLine{stmt->col_text(0), stmt->col_text(1), stmt->col_double(2)});
  }
  return out;
}

// Keeps two outcomes apart that first_unit merges: an error means the read failed, an empty
// optional means there is no row. delete_purchase relies on this to tell a missing payable from a
// failed query.
Result<std::optional<std::string>> first_text(db::Connection& conn, std::string_view sql,
                                              std::string_view key) {
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>{stmt->col_text(0)};
}

// The first test also covers a total of 0, so 0 paid of 0 is "paid". 40 of 100 is "partial", 0 of
// 100 "unpaid".
std::string_view payment_status_of(double paid, double total) {
  if (paid >= total) return "paid";
  if (paid > 0) return "partial";
  return "unpaid";
}

}  // namespace kv::purchases
