/*
 * Replaces a product's stock figure with a counted quantity and can undo that again, keeping the
 * figure, the cost layers, the movements and the booked expense in step. Creating checks the input
 * and the product first, then opens a transaction in which the difference is worked out from a
 * fresh read and its sign picks the plus or the minus path. Undoing loads the stored row and walks
 * the same records back, and an edit runs both halves in one transaction. The inner functions
 * write step by step and return at the first failure, so they rely on the caller's transaction to
 * drop what was already written.
 */
#include "core/stock/adjustments.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/costing/costing.hpp"
#include "core/db/transaction.hpp"
#include "core/stock/common.hpp"
#include "core/util/dates.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::stock {

namespace {

using detail::kQtyTolerance;
using detail::run;
using detail::with_status;

// `code` is what the database stores and `label` is what texts show.
struct Reason {
  std::string_view code;
  std::string_view label;
};
// Both the check of incoming reasons and the label lookup walk this table, so a code added here is
// accepted and labelled at once.
constexpr std::array<Reason, 6> kReasons{{{"rusak", "Rusak"},
                                          {"kadaluarsa", "Kadaluarsa"},
                                          {"hilang", "Hilang"},
                                          {"opname", "Opname"},
                                          {"salah_input", "Salah input"},
                                          {"lainnya", "Lainnya"}}};

// Shared by the early check in create_stock_adjustment and the deciding one in
// apply_stock_adjustment, so both refusals read alike.
constexpr std::string_view kSameAsStockText = "Stok setelah koreksi sama dengan stok saat ini";

constexpr std::string_view kProductSql =
    "SELECT id, name, product_type, COALESCE(stock_base, 0) AS stock_base, "
    "COALESCE(price_buy_base, 0) AS price_buy_base FROM products WHERE id = ?";

// A plus correction books no expense, hence the fixed NULL for expense_id.
constexpr std::string_view kInsertPlusSql =
    "INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason, "
    "note, unit_cost, total_cost, expense_id, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)";
// unit_cost stays NULL because the quantity may come from several layers with different costs;
// only the total is stored.
constexpr std::string_view kInsertMinusSql =
    "INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason, "
    "note, unit_cost, total_cost, expense_id, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)";
constexpr std::string_view kSetStockSql = "UPDATE products SET stock_base = ? WHERE id = ?";

// Column order is shared with kLoadByExpenseSql, since loaded_row reads both by position. The
// inner join means a correction without its product row counts as not found.
constexpr std::string_view kLoadSql =
    "SELECT sa.id, sa.product_id, sa.qty_delta, sa.expense_id, p.name AS product_name, "
    "COALESCE(p.price_buy_base, 0) AS price_buy_base "
    "FROM stock_adjustments sa JOIN products p ON sa.product_id = p.id WHERE sa.id = ?";
constexpr std::string_view kLoadByExpenseSql =
    "SELECT sa.id, sa.product_id, sa.qty_delta, sa.expense_id, p.name AS product_name, "
    "COALESCE(p.price_buy_base, 0) AS price_buy_base "
    "FROM stock_adjustments sa JOIN products p ON sa.product_id = p.id "
    "WHERE sa.expense_id = ? LIMIT 1";

// Subtracting the signed difference serves both directions: a figure of 8 after a correction of -2
// becomes 10, and 12 after +2 also becomes 10.
constexpr std::string_view kMoveStockBackSql =
    "UPDATE products SET stock_base = COALESCE(stock_base, 0) - ? WHERE id = ?";
constexpr std::string_view kDeleteMovementsSql =
    "DELETE FROM stock_movements WHERE reference_id = ? AND movement_type = 'adjustment'";
constexpr std::string_view kDeleteAdjustmentSql = "DELETE FROM stock_adjustments WHERE id = ?";
constexpr std::string_view kDeleteExpenseSql = "DELETE FROM expenses WHERE id = ?";

// The fields follow LoadedStockAdjustment's order, not the SELECT's, which is why the column
// numbers jump.
LoadedStockAdjustment loaded_row(const db::Statement& s) {
  return {s.col_text(0),   s.col_text(1),   s.col_text(4),
          s.col_double(5), s.col_double(2), s.col_opt_text(3)};
}

// "Koreksi minus: Gula (2.5000) — Rusak — pecah"
std::string minus_expense_text(const NewStockAdjustment& a, double decrease) {
  std::string text = "Koreksi minus: " + a.product_name + " (" + format_fixed(decrease, 4) +
                     ") \u2014 " + std::string(adjustment_reason_label(a.reason));
  if (a.note && !a.note->empty()) text += " \u2014 " + *a.note;
  return text;
}

// The cost is checked before the layer is opened, so an overflowing product never reaches the
// database. For 3 units at 5000 the layer and the row both carry a total of 15000.
Status apply_plus(db::Connection& conn, const NewStockAdjustment& a, double qty_before,
                  double delta, double& total_cost) {
  total_cost = a.unit_cost * delta;
  KV_TRY(detail::check_cost_finite(total_cost));
  auto layer = costing::add_layer(conn, a.product_id, costing::LayerSource::adjustment, a.id,
                                  a.unit_cost, delta);
  if (!layer) return with_status(std::move(layer).error(), 400);
  return run(conn, kInsertPlusSql, a.id, a.product_id, qty_before, a.qty_after, delta, a.reason,
             a.note, a.unit_cost, total_cost, a.created_by);
}

// Takes the quantity from the layers first, because the expense and the correction row both need
// the cost that yields. A shortfall or an unusable cost is refused only after the consumption has
// run, so the caller must roll back on error.
Status apply_minus(db::Connection& conn, const NewStockAdjustment& a, double qty_before,
                   double delta, double& total_cost) {
  // `delta` is negative here, while the layers, the shortfall and the expense text work with a
  // positive amount: -2.5 becomes 2.5.
  double decrease = -delta;
  auto taken = costing::consume_oldest_first(conn, a.product_id, decrease);
  if (!taken) return with_status(std::move(taken).error(), 400);
  if (taken->short_of_stock()) return bad_request(costing::usage_shortfall_text(taken->rest));
  KV_TRY(detail::check_consumed_cost(taken->total_cost));
  auto category = detail::system_category_id(conn, detail::SystemCategory::stock_difference);
  if (!category) return std::move(category).error();
  // Made here because two rows need it: the expense's own id and the correction's link to it, by
  // which a reversal later finds the expense.
  std::string expense_id = new_uuid();
  KV_TRY(detail::insert_internal_expense(conn, expense_id, *category, taken->total_cost,
                                         local_today(), minus_expense_text(a, decrease),
                                         a.created_by));
  KV_TRY(run(conn, kInsertMinusSql, a.id, a.product_id, qty_before, a.qty_after, delta, a.reason,
             a.note, taken->total_cost, expense_id, a.created_by));
  // Records which layers gave how much, so that a reversal can return the slices to where they
  // came from.
  KV_TRY(costing::write_cost_rows(conn, costing::CostTable::stock_adjustment, a.id, taken->slices));
  total_cost = taken->total_cost;
  return Ok{};
}

json::Value applied_json(const std::string& id, const AppliedStockAdjustment& applied) {
  return json::Object{{"id", id},
                      {"qty_before", applied.qty_before},
                      {"qty_after", applied.qty_after},
                      {"qty_delta", applied.qty_delta},
                      {"total_cost", applied.total_cost}};
}

// Applies the correction and answers the reply of the create and edit routes.
Result<json::Value> apply_and_reply(db::Connection& conn, const NewStockAdjustment& a) {
  auto applied = apply_stock_adjustment(conn, a);
  if (!applied) return std::move(applied).error();
  return applied_json(a.id, *applied);
}

struct Product {
  std::string name;
  std::string product_type;
  double stock_base = 0;
  double price_buy_base = 0;
};

// Column 0 is the id the caller already holds, so reading starts at 1.
Product product_row(const db::Statement& s) {
  return {s.col_text(1), s.col_text(2), s.col_double(3), s.col_double(4)};
}

// The checks both routes make before anything is read.
Result<std::string> checked_reason(std::string_view reason, double qty_after) {
  auto code = normalized_reason(reason);
  if (!code) return bad_request("Alasan koreksi tidak valid");
  if (qty_after < 0) return bad_request("Stok setelah koreksi tidak boleh negatif");
  if (!numbers::stock_figure_ok(qty_after)) {
    return bad_request("Stok setelah koreksi melebihi batas (maks 1000000000)");
  }
  return std::move(*code);
}

// Loads the correction inside the transaction that reverses it, so of two reversals of one
// correction the second finds nothing.
Result<LoadedStockAdjustment> load_for_reversal(db::Connection& conn, std::string_view id) {
  auto loaded = load_stock_adjustment(conn, id);
  if (!loaded) return std::move(loaded).error();
  if (!*loaded) return not_found(std::string(kAdjustmentNotFoundText));
  return std::move(**loaded);
}

}  // namespace

// Compares exactly, so it expects a normalized code. The view points at constant text and stays
// valid after the call.
std::string_view adjustment_reason_label(std::string_view code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return r.label;
  }
  return "Lainnya";
}

// Returns the cleaned copy rather than the input: " Opname " gives "opname".
std::optional<std::string> normalized_reason(std::string_view reason) {
  std::string code = lower_unicode(trim_unicode_space(reason));
  for (const Reason& r : kReasons) {
    if (r.code == code) return code;
  }
  return std::nullopt;
}

// The difference is taken against the figure read on this connection, not against one the caller
// saw earlier. With a figure of 10, a count of 7.5 gives -2.5 and takes the minus path, a count of
// 12 gives +2 and opens a layer.
Result<AppliedStockAdjustment> apply_stock_adjustment(db::Connection& conn,
                                                      const NewStockAdjustment& a) {
  auto before = detail::stock_figure(conn, a.product_id);
  if (!before) return std::move(before).error();
  double delta = a.qty_after - *before;
  // After this a difference is clearly above or below zero, so the two branches below need no case
  // for zero. A count of 10.0000005 against 10 is refused.
  if (std::fabs(delta) < kQtyTolerance) return bad_request(std::string(kSameAsStockText));

  double total_cost = 0;
  if (delta > 0) {
    KV_TRY(apply_plus(conn, a, *before, delta, total_cost));
  } else {
    KV_TRY(apply_minus(conn, a, *before, delta, total_cost));
  }
  // Sets the count itself instead of adding the difference, so no rounding remainder stays in the
  // figure.
  KV_TRY(run(conn, kSetStockSql, a.qty_after, a.product_id));
  std::string note = "Koreksi: " + std::string(adjustment_reason_label(a.reason));
  KV_TRY(costing::write_movement(conn, a.product_id, delta, costing::MovementType::adjustment, a.id,
                                 note, a.created_by));
  return AppliedStockAdjustment{*before, a.qty_after, delta, total_cost};
}

Result<std::optional<LoadedStockAdjustment>> load_stock_adjustment(db::Connection& conn,
                                                                   std::string_view id) {
  return detail::first_row(conn, kLoadSql, id, loaded_row);
}

Result<std::optional<LoadedStockAdjustment>> load_stock_adjustment_by_expense(
    db::Connection& conn, std::string_view expense_id) {
  return detail::first_row(conn, kLoadByExpenseSql, expense_id, loaded_row);
}

// Expects a row loaded in the same transaction, since the sign and size of its qty_delta steer
// every step. Layer work comes first, while the correction's records are still there to be found
// by its id.
Status reverse_stock_adjustment(db::Connection& conn, const LoadedStockAdjustment& a) {
  // A stored difference within the tolerance has no layers or stock to restore; only its rows are
  // removed.
  if (std::fabs(a.qty_delta) >= kQtyTolerance) {
    if (a.qty_delta > 0) {
      KV_TRY(costing::remove_adjustment_layer(conn, a.id));
    } else {
      KV_TRY(costing::give_back_adjustment_costs(conn, a.id));
    }
    KV_TRY(with_status(run(conn, kMoveStockBackSql, a.qty_delta, a.product_id), 400));
    // Only undoing a minus correction raises the figure, so only then can it pass the upper bound.
    // The check reads the product after the update above.
    if (a.qty_delta < 0) KV_TRY(numbers::check_stock_ceiling(conn, a.product_id));
  }
  KV_TRY(with_status(run(conn, kDeleteMovementsSql, a.id), 400));
  // The number of deleted rows tells whether this call really removed the correction; zero means
  // another reversal came first, and the error makes the caller drop the steps above.
  auto deleted = conn.execute(kDeleteAdjustmentSql, a.id);
  if (!deleted) return with_status(std::move(deleted).error(), 400);
  if (*deleted == 0) return not_found(std::string(kAdjustmentNotFoundText));
  if (a.expense_id) KV_TRY(with_status(run(conn, kDeleteExpenseSql, *a.expense_id), 400));
  return Ok{};
}

// The product is read outside the transaction to answer bad requests early and to fetch the name
// and buying price. The stock figure may change before the transaction starts, so
// apply_stock_adjustment reads it again and repeats the comparison.
Result<json::Value> create_stock_adjustment(db::Pool& pool, const std::string& user_id,
                                            const CreateStockAdjustmentInput& input) {
  auto reason = checked_reason(input.reason, input.qty_after);
  if (!reason) return std::move(reason).error();
  auto product = detail::first_row(pool, kProductSql, input.product_id, product_row);
  if (!product) return std::move(product).error();
  if (!*product) return not_found("Produk tidak ditemukan");
  const Product& p = **product;
  if (p.product_type != "barang") return bad_request("Koreksi stok hanya untuk produk barang");
  if (std::fabs(input.qty_after - p.stock_base) < kQtyTolerance) {
    return bad_request(std::string(kSameAsStockText));
  }

  // Filled by position, so the order must follow the fields of NewStockAdjustment.
  NewStockAdjustment a{new_uuid(),
                       input.product_id,
                       p.name,
                       p.price_buy_base,
                       input.qty_after,
                       std::move(*reason),
                       detail::trimmed_note(input.note),
                       user_id};
  return db::in_transaction(pool, [&](db::Connection& conn) { return apply_and_reply(conn, a); });
}

// The new count is compared with the stock as it stands once the old correction is undone. If 10
// was corrected to 8, an edit to 7 first restores 10 and then books -3; an edit to 10 is refused
// as no change.
Result<json::Value> update_stock_adjustment(db::Pool& pool, const std::string& user_id,
                                            const std::string& id,
                                            const UpdateStockAdjustmentInput& input) {
  auto reason = checked_reason(input.reason, input.qty_after);
  if (!reason) return std::move(reason).error();
  return db::in_transaction(pool, [&](db::Connection& conn) -> Result<json::Value> {
    auto old = load_for_reversal(conn, id);
    if (!old) return std::move(old).error();
    // Must come before the new correction, which would otherwise measure its difference from a
    // figure that still contains the old one.
    KV_TRY(reverse_stock_adjustment(conn, *old));
    // The unit cost is the product's buying price now, not the one the old correction used.
    NewStockAdjustment a{new_uuid(),
                         old->product_id,
                         old->product_name,
                         old->price_buy_base,
                         input.qty_after,
                         std::move(*reason),
                         detail::trimmed_note(input.note),
                         user_id};
    return apply_and_reply(conn, a);
  });
}

// Loading and reversing share one transaction, so the row cannot change between the two steps.
Status delete_stock_adjustment(db::Pool& pool, const std::string& id) {
  return db::in_transaction(pool, [&](db::Connection& conn) -> Status {
    auto loaded = load_for_reversal(conn, id);
    if (!loaded) return std::move(loaded).error();
    return reverse_stock_adjustment(conn, *loaded);
  });
}

}  // namespace kv::stock
