// Internal stock usage: goods the shop takes for its own use leave stock at the cost of the
// layers they consume, oldest first, booked as an "internal" expense in the category
// "Pemakaian Barang". Reverting one gives exactly those slices back; an edit is a revert and a
// new booking (with a new id) in one transaction.
//
// The functions taking a db::Connection run on the caller's open transaction and never begin,
// commit or roll back. The expense deletion uses load_stock_usage_by_expense and
// revert_stock_usage inside its own transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/json/value.hpp"
#include "core/stock/records.hpp"

namespace kv::stock {

inline constexpr std::string_view kUsageNotFoundText = "Pemakaian barang tidak ditemukan";

struct NewStockUsage {
  std::string product_id;
  std::string product_name;
  std::string unit_name;  // the base unit's name, "pcs" without one
  std::string expense_date;
  std::optional<std::string> note;  // trimmed, none when blank
  double qty_base = 0;
  std::string created_by;
};

struct BookedStockUsage {
  std::string id;
  double total_cost = 0;
};

// Tests the quantity against the stock figure read here (NULL as 0; 400 "Stok tidak cukup
// (tersedia 5.0000)" beyond 1e-6), consumes the layers oldest first, lowers stock_base, and
// writes the expense, the usage, its cost rows and the movement. Refusals have status 400,
// database errors 500.
Result<BookedStockUsage> record_stock_usage(db::Connection& conn, const NewStockUsage& usage);

struct LoadedStockUsage {
  std::string id;
  std::string product_id;
  std::string product_name;
  std::string base_unit_name;  // "pcs" when the product has no base unit row
  double qty_base = 0;
  std::string expense_id;
  double stock_base = 0;  // the product's now, 0 when NULL
};

// The usage with that id (or the one that booked that expense), read on `conn`; none when there
// is no such row. Errors: the database's text, status 500.
Result<std::optional<LoadedStockUsage>> load_stock_usage(db::Connection& conn, std::string_view id);
Result<std::optional<LoadedStockUsage>> load_stock_usage_by_expense(db::Connection& conn,
                                                                    std::string_view expense_id);

// Gives the usage's slices back to their layers, raises the stock figure by its quantity (NULL
// as 0), and deletes its movements, the usage with its cost rows, and its expense. Database
// errors fail with status 400; a usage row that is already gone with 404 kUsageNotFoundText.
Status revert_stock_usage(db::Connection& conn, const LoadedStockUsage& usage);

// The routes' work: validation in the routes' order, then one transaction.
Result<json::Value> create_stock_usage(db::Pool& pool, const std::string& user_id,
                                       const CreateStockUsageInput& input);
Result<json::Value> update_stock_usage(db::Pool& pool, const std::string& user_id,
                                       const std::string& id, const UpdateStockUsageInput& input);
Status delete_stock_usage(db::Pool& pool, const std::string& id);

}  // namespace kv::stock
