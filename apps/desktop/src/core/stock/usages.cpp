/*
 * Books, reverts, edits and deletes internal stock usages, keeping the stock figure, cost layers,
 * expense, usage row and movement in step. The route functions validate the input, open one
 * transaction and work through record_stock_usage and revert_stock_usage, which run on the
 * connection they are given. An edit loads the old usage, reverts it and books the new figures on
 * that same connection, so the order load, revert, record matters. Both functions can fail after
 * some rows are written, so their caller must roll back on any error.
 */
#include "core/stock/usages.hpp"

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

constexpr std::string_view kDefaultUnit = "pcs";

// The LEFT JOIN keeps a product without a base unit; its unit name is then NULL and product_row
// fills in the default. That function reads by position, so the column order is part of the
// contract.
constexpr std::string_view kProductSql =
    "SELECT p.id, p.name, p.product_type, COALESCE(p.stock_base, 0) AS stock_base, "
    "pu.unit_name AS base_unit_name FROM products p "
    "LEFT JOIN product_units pu ON pu.product_id = p.id AND pu.is_base = 1 WHERE p.id = ?";

// With a stock of 5 and a usage of 5.0000005, which the tolerance lets through, the figure becomes
// 0 and not a tiny negative.
constexpr std::string_view kLowerStockSql =
    "UPDATE products SET stock_base = MAX(0, COALESCE(stock_base, 0) - ?) WHERE id = ?";
constexpr std::string_view kInsertUsageSql =
    "INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date, "
    "note, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// loaded_row reads this statement and the next one by position, so both must list the same columns
// in the same order.
constexpr std::string_view kLoadSql =
    "SELECT su.id, su.product_id, su.qty_base, su.expense_id, p.name AS product_name, "
    "COALESCE(p.stock_base, 0) AS stock_base, pu.unit_name AS base_unit_name "
    "FROM stock_usages su JOIN products p ON su.product_id = p.id "
    "LEFT JOIN product_units pu ON pu.product_id = p.id AND pu.is_base = 1 WHERE su.id = ?";
constexpr std::string_view kLoadByExpenseSql =
    "SELECT su.id, su.product_id, su.qty_base, su.expense_id, p.name AS product_name, "
    "COALESCE(p.stock_base, 0) AS stock_base, pu.unit_name AS base_unit_name "
    "FROM stock_usages su JOIN products p ON su.product_id = p.id "
    "LEFT JOIN product_units pu ON pu.product_id = p.id AND pu.is_base = 1 "
    "WHERE su.expense_id = ? LIMIT 1";

constexpr std::string_view kRaiseStockSql =
    "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = ?";
// The type filter leaves alone movements of other kinds that carry the same reference id.
constexpr std::string_view kDeleteMovementsSql =
    "DELETE FROM stock_movements WHERE reference_id = ? AND movement_type = 'usage'";
constexpr std::string_view kDeleteUsageSql = "DELETE FROM stock_usages WHERE id = ?";
constexpr std::string_view kDeleteExpenseSql = "DELETE FROM expenses WHERE id = ?";

// "Pemakaian: Gula (2.5000 kg) — dapur"
std::string usage_text(const NewStockUsage& u) {
  // The text goes into both the expense and the movement, so the two records describe the usage
  // alike.
  std::string text =
      "Pemakaian: " + u.product_name + " (" + format_fixed(u.qty_base, 4) + " " + u.unit_name + ")";
  if (u.note) text += " \u2014 " + *u.note;
  return text;
}

// The fields follow the struct's order, not the query's, which is why columns 4 and 6 are read
// before 2.
LoadedStockUsage loaded_row(const db::Statement& s) {
  return {s.col_text(0),   s.col_text(1),
          s.col_text(4),   s.col_opt_text(6).value_or(std::string(kDefaultUnit)),
          s.col_double(2), s.col_text(3),
          s.col_double(5)};
}

// The date as stored: trimmed, required, and a real calendar day, since it becomes the
// expense's date that every date filter reads.
Result<std::string> checked_date(double qty_base, std::string_view expense_date) {
  // The quantity is tested before the date, so input wrong in both reports the quantity.
  KV_TRY(detail::check_usage_qty(qty_base));
  // This is only a view into the caller's text; the return below makes the owned copy.
  std::string_view date = trim_unicode_space(expense_date);
  if (date.empty()) return bad_request("Tanggal wajib diisi");
  if (!is_calendar_date(date)) return bad_request("Tanggal pengeluaran tidak valid");
  return std::string(date);
}

json::Value booked_json(const BookedStockUsage& booked, double qty_base) {
  return json::Object{{"id", booked.id}, {"qty_base", qty_base}, {"total_cost", booked.total_cost}};
}

// Books the usage and answers the reply of the create and edit routes.
Result<json::Value> book_and_reply(db::Connection& conn, const NewStockUsage& u) {
  auto booked = record_stock_usage(conn, u);
  if (!booked) return std::move(booked).error();
  return booked_json(*booked, u.qty_base);
}

// The product as read before the transaction, used for early refusals and for the names in the
// booking text.
struct Product {
  std::string name;
  std::string product_type;
  double stock_base = 0;
  std::string unit_name;
};

Product product_row(const db::Statement& s) {
  return {s.col_text(1), s.col_text(2), s.col_double(3),
          s.col_opt_text(4).value_or(std::string(kDefaultUnit))};
}

// Loaded inside the transaction that reverts it, so of two reverts of one usage the second
// finds nothing.
Result<LoadedStockUsage> load_for_revert(db::Connection& conn, std::string_view id) {
  // Two layers are unwrapped here: the outer one carries a database error, the inner one is empty
  // when no row has that id.
  auto loaded = load_stock_usage(conn, id);
  if (!loaded) return std::move(loaded).error();
  if (!*loaded) return not_found(std::string(kUsageNotFoundText));
  return std::move(**loaded);
}

}  // namespace

Result<BookedStockUsage> record_stock_usage(db::Connection& conn, const NewStockUsage& u) {
  // The figure read before the transaction may be stale; lowering it below 0 would be cut off
  // by MAX(0, ...) and the revert would then give back more than the booking took.
  auto stock = detail::stock_figure(conn, u.product_id);
  if (!stock) return std::move(stock).error();
  // The tolerance absorbs floating-point noise: with 5 in stock, 5.0000005 passes and 5.01 is
  // refused.
  if (u.qty_base > *stock + kQtyTolerance) {
    return bad_request(detail::not_enough_stock_text(*stock));
  }
  auto category = detail::system_category_id(conn, detail::SystemCategory::stock_usage);
  if (!category) return std::move(category).error();

  auto taken = costing::consume_oldest_first(conn, u.product_id, u.qty_base);
  if (!taken) return std::move(taken).error();
  // The layers are kept apart from the stock figure and may cover less than it promises, so
  // passing the test above is not enough. The rest is the quantity no layer could supply.
  if (taken->short_of_stock()) return bad_request(costing::usage_shortfall_text(taken->rest));
  KV_TRY(detail::check_consumed_cost(taken->total_cost));

  // Both ids are made up front because the rows refer to each other: the usage names its expense,
  // while the cost rows and the movement name the usage.
  BookedStockUsage booked{new_uuid(), taken->total_cost};
  std::string expense_id = new_uuid();
  std::string text = usage_text(u);
  KV_TRY(run(conn, kLowerStockSql, u.qty_base, u.product_id));
  KV_TRY(detail::insert_internal_expense(conn, expense_id, *category, booked.total_cost,
                                         u.expense_date, text, u.created_by));
  KV_TRY(run(conn, kInsertUsageSql, booked.id, u.product_id, u.qty_base, booked.total_cost,
             expense_id, u.expense_date, u.note, u.created_by));
  // Storing the slices taken is what lets a later revert return the goods to the same layers at
  // the same cost.
  KV_TRY(costing::write_cost_rows(conn, costing::CostTable::stock_usage, booked.id, taken->slices));
  // The quantity is negative because goods leave stock. The usage id becomes the reference by
  // which a revert finds and deletes this movement.
  KV_TRY(costing::write_movement(conn, u.product_id, -u.qty_base, costing::MovementType::usage,
                                 booked.id, text, u.created_by));
  return booked;
}

Result<std::optional<LoadedStockUsage>> load_stock_usage(db::Connection& conn,
                                                         std::string_view id) {
  return detail::first_row(conn, kLoadSql, id, loaded_row);
}

Result<std::optional<LoadedStockUsage>> load_stock_usage_by_expense(db::Connection& conn,
                                                                    std::string_view expense_id) {
  return detail::first_row(conn, kLoadByExpenseSql, expense_id, loaded_row);
}

// The costs are given back first, while the usage's cost rows still exist; deleting the usage
// removes them.
Status revert_stock_usage(db::Connection& conn, const LoadedStockUsage& u) {
  KV_TRY(costing::give_back_usage_costs(conn, u.id));
  KV_TRY(with_status(run(conn, kRaiseStockSql, u.qty_base, u.product_id), 400));
  // Checked after the raise, on the same connection, so it sees the new figure and a failure can
  // still undo it.
  KV_TRY(numbers::check_stock_ceiling(conn, u.product_id));
  KV_TRY(with_status(run(conn, kDeleteMovementsSql, u.id), 400));
  // The count of deleted rows matters: zero means the usage had already gone, and the caller must
  // then roll back the stock raise made above.
  auto deleted = conn.execute(kDeleteUsageSql, u.id);
  if (!deleted) return with_status(std::move(deleted).error(), 400);
  if (*deleted == 0) return not_found(std::string(kUsageNotFoundText));
  // The expense goes last, after the usage row that refers to it.
  return with_status(run(conn, kDeleteExpenseSql, u.expense_id), 400);
}

Result<json::Value> create_stock_usage(db::Pool& pool, const std::string& user_id,
                                       const CreateStockUsageInput& input) {
  auto date = checked_date(input.qty_base, input.expense_date);
  if (!date) return std::move(date).error();
  // This read happens outside the transaction and gives cheap, early refusals; record_stock_usage
  // reads the stock again before it takes anything.
  auto product = detail::first_row(pool, kProductSql, input.product_id, product_row);
  if (!product) return std::move(product).error();
  if (!*product) return not_found("Produk tidak ditemukan");
  const Product& p = **product;
  if (p.product_type != "barang") return bad_request("Pemakaian barang hanya untuk produk barang");
  if (input.qty_base > p.stock_base + kQtyTolerance) {
    return bad_request(detail::not_enough_stock_text(p.stock_base));
  }

  NewStockUsage u{
      input.product_id, p.name, p.unit_name, std::move(*date), detail::trimmed_note(input.note),
      input.qty_base,   user_id};
  return db::in_transaction(pool, [&](db::Connection& conn) { return book_and_reply(conn, u); });
}

Result<json::Value> update_stock_usage(db::Pool& pool, const std::string& user_id,
                                       const std::string& id, const UpdateStockUsageInput& input) {
  auto date = checked_date(input.qty_base, input.expense_date);
  if (!date) return std::move(date).error();
  return db::in_transaction(pool, [&](db::Connection& conn) -> Result<json::Value> {
    auto old = load_for_revert(conn, id);
    if (!old) return std::move(old).error();
    // What the product will hold once the old usage is given back.
    double available = old->stock_base + old->qty_base;
    // With 3 in stock and an old usage of 2, 5 are available, so raising the usage to 4 is allowed
    // although it exceeds the bare figure of 3.
    if (input.qty_base > available + kQtyTolerance) {
      return bad_request(detail::not_enough_stock_text(available));
    }
    // The revert must precede the booking, so that the returned goods are there to be consumed
    // again.
    KV_TRY(revert_stock_usage(conn, *old));
    // Product and names come from the loaded copy, which stays valid after its row is deleted.
    NewStockUsage u{old->product_id,
                    old->product_name,
                    old->base_unit_name,
                    std::move(*date),
                    detail::trimmed_note(input.note),
                    input.qty_base,
                    user_id};
    return book_and_reply(conn, u);
  });
}

// Loading and reverting share one transaction, so the quantity given back is the one stored in the
// row being deleted.
Status delete_stock_usage(db::Pool& pool, const std::string& id) {
  return db::in_transaction(pool, [&](db::Connection& conn) -> Status {
    auto loaded = load_for_revert(conn, id);
    if (!loaded) return std::move(loaded).error();
    return revert_stock_usage(conn, *loaded);
  });
}

}  // namespace kv::stock
