/*
 * Holds the small checks, reads and inserts that stock documents build on. Each works on the
 * connection it is given and reports failure through its result, with status 400 for refusals of
 * the input or the setup. The cost checks belong between working out a cost and booking it,
 * because the insert itself checks no amount.
 */
#include "core/stock/common.hpp"

#include <cmath>

#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"

namespace kv::stock::detail {

namespace {

// A renamed category is replaced at the next start, so two rows may carry the name: the oldest
// active one is taken.
constexpr std::string_view kUsageCategorySql =
    "SELECT id FROM expense_categories WHERE name = 'Pemakaian Barang' AND is_active = 1 "
    "ORDER BY rowid LIMIT 1";
constexpr std::string_view kDifferenceCategorySql =
    "SELECT id FROM expense_categories WHERE name = 'Selisih Persediaan' AND is_active = 1 "
    "ORDER BY rowid LIMIT 1";

// The payment method is fixed in the statement, which marks these rows as booked by a stock
// document and not paid by someone.
constexpr std::string_view kInsertExpenseSql =
    "INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, "
    "created_by) VALUES (?, ?, ?, ?, 'internal', ?, ?)";

// COALESCE turns a NULL figure into 0, so a missing row can only mean that the product does not
// exist.
constexpr std::string_view kStockFigureSql =
    "SELECT COALESCE(stock_base, 0) FROM products WHERE id = ?";

constexpr std::string_view kCostTooLargeText =
    "Biaya HPP tidak dapat dihitung (nilai terlalu besar)";

}  // namespace

// A note of blanks only becomes none, so it is stored as NULL and not as empty text.
std::optional<std::string> trimmed_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  std::string_view text = trim_unicode_space(*note);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A missing category is a refusal with its own text, while a failing query keeps the database's
// error.
Result<std::string> system_category_id(db::Connection& conn, SystemCategory category) {
  bool usage = category == SystemCategory::stock_usage;
  auto stmt = conn.query(usage ? kUsageCategorySql : kDifferenceCategorySql);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) {
    return bad_request(usage ? "Kategori 'Pemakaian Barang' belum tersedia"
                             : "Kategori 'Selisih Persediaan' belum tersedia");
  }
  return stmt->col_text(0);
}

Status insert_internal_expense(db::Connection& conn, std::string_view id,
                               std::string_view category_id, double amount,
                               std::string_view expense_date, std::string_view note,
                               std::string_view created_by) {
  return run(conn, kInsertExpenseSql, id, category_id, amount, expense_date, note, created_by);
}

Result<double> stock_figure(db::Connection& conn, std::string_view product_id) {
  auto stmt = conn.query(kStockFigureSql, product_id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return internal_error(std::string(db::kNoRowsText));
  return stmt->col_double(0);
}

// Two finite factors can still overflow: 1e308 times 10 is infinity, which is refused here.
Status check_cost_finite(double total_cost) {
  if (!std::isfinite(total_cost)) {
    return bad_request(std::string(kCostTooLargeText));
  }
  return Ok{};
}

// The upper bound is tested first, so an infinite quantity gets the limit text and not the one
// about being above 0.
Status check_usage_qty(double qty_base) {
  if (qty_base > numbers::kMaxQuantity) {
    return bad_request("Jumlah melebihi batas (maks 1000000000)");
  }
  if (!numbers::positive_quantity(qty_base)) return bad_request("Jumlah harus lebih dari 0");
  return Ok{};
}

// The second test is written as a negated `<=` so that NaN, for which every comparison is false,
// is refused as well.
Status check_consumed_cost(double total_cost) {
  if (total_cost <= 0) return bad_request("Biaya HPP tidak dapat dihitung (stok layer kosong)");
  // The cost is booked as an expense, which keeps to the money range.
  if (!(total_cost <= numbers::kMaxMoney)) return bad_request(std::string(kCostTooLargeText));
  return Ok{};
}

std::string not_enough_stock_text(double available) {
  return "Stok tidak cukup (tersedia " + format_fixed(available, 4) + ")";
}

// Success passes through untouched; on failure only the status changes and the text stays. Callers
// use it to answer database errors of the layer work with 400.
Status with_status(Status status, int code) {
  if (status) return status;
  Error error = std::move(status).error();
  error.status = code;
  return error;
}

}  // namespace kv::stock::detail
