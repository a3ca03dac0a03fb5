// Stock corrections: a counted quantity replaces a goods product's stock figure. A plus
// correction opens a cost layer at the buying price; a minus correction takes the difference
// from the layers oldest first and books its cost as an "internal" expense in the category
// "Selisih Persediaan". Reversing one undoes all of it; an edit is a reversal and a new
// correction (with a new id) in one transaction.
//
// The functions taking a db::Connection run on the caller's open transaction and never begin,
// commit or roll back. The expense deletion uses load_stock_adjustment_by_expense and
// reverse_stock_adjustment inside its own transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/json/value.hpp"
#include "core/stock/records.hpp"

namespace kv::stock {

inline constexpr std::string_view kAdjustmentNotFoundText = "Koreksi stok tidak ditemukan";

// "Rusak", "Kadaluarsa", "Hilang", "Opname", "Salah input"; "Lainnya" for anything else.
std::string_view adjustment_reason_label(std::string_view code);

// The reason as stored: trimmed of Unicode white space and lower-cased by Unicode rules, or
// none when it is not one of the six codes.
std::optional<std::string> normalized_reason(std::string_view reason);

struct NewStockAdjustment {
  std::string id;  // a new UUID made by the caller
  std::string product_id;
  std::string product_name;  // for the expense text only
  double unit_cost = 0;      // a plus layer's cost: the product's buying price
  double qty_after = 0;      // the counted quantity
  std::string reason;        // a normalized code
  std::optional<std::string> note;
  std::string created_by;
};

struct AppliedStockAdjustment {
  double qty_before = 0;
  double qty_after = 0;
  double qty_delta = 0;
  double total_cost = 0;
};

// Reads the stock figure (NULL as 0), refuses a count equal to it within 1e-6, then writes the
// layer or the consumption with its cost rows and expense, sets stock_base to the count and
// appends the movement "Koreksi: <label>". Failures carry their reply status: 400 for the
// refusals and for database errors of the layer work, 500 for other database errors.
Result<AppliedStockAdjustment> apply_stock_adjustment(db::Connection& conn,
                                                      const NewStockAdjustment& adjustment);

struct LoadedStockAdjustment {
  std::string id;
  std::string product_id;
  std::string product_name;
  double price_buy_base = 0;  // the product's now, 0 when NULL
  double qty_delta = 0;
  std::optional<std::string> expense_id;  // none for a plus correction
};

// The correction with that id (or the one that booked that expense), read on `conn`; none when
// there is no such row. Errors: the database's text, status 500.
Result<std::optional<LoadedStockAdjustment>> load_stock_adjustment(db::Connection& conn,
                                                                   std::string_view id);
Result<std::optional<LoadedStockAdjustment>> load_stock_adjustment_by_expense(
    db::Connection& conn, std::string_view expense_id);

// Removes an untouched plus layer or gives a minus correction's slices back, moves the stock
// figure back by the difference (relative to the figure now, NULL as 0), and deletes the
// movements, the correction with its cost rows, and its expense. A touched plus layer and
// database errors fail with status 400; a correction row that is already gone with 404
// kAdjustmentNotFoundText, so a second reversal changes nothing once rolled back.
Status reverse_stock_adjustment(db::Connection& conn, const LoadedStockAdjustment& adjustment);

// The routes' work: validation in the routes' order, then one transaction.
Result<json::Value> create_stock_adjustment(db::Pool& pool, const std::string& user_id,
                                            const CreateStockAdjustmentInput& input);
Result<json::Value> update_stock_adjustment(db::Pool& pool, const std::string& user_id,
                                            const std::string& id,
                                            const UpdateStockAdjustmentInput& input);
Status delete_stock_adjustment(db::Pool& pool, const std::string& id);

}  // namespace kv::stock
