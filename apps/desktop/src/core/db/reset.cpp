#include "core/db/reset.hpp"

#include "core/db/backfills.hpp"
#include "core/db/defaults.hpp"
#include "core/db/transaction.hpp"
#include "core/util/uuid.hpp"

namespace kv::db {

namespace {

// Children before the tables they reference, so the order holds with enforcement on as well.
constexpr const char* kEmptiedTables[] = {
    "sale_return_item_costs",
    "sale_return_items",
    "sale_returns",
    "purchase_return_item_costs",
    "purchase_return_items",
    "purchase_returns",
    "sale_item_costs",
    "receivable_payments",
    "receivables",
    "payable_payments",
    "payables",
    "sale_items",
    "pending_sale_items",
    "pending_sales",
    "purchase_items",
    "purchases",
    "sales",
    "stock_usage_costs",
    "stock_usages",
    "stock_adjustment_costs",
    "stock_adjustments",
    "stock_movements",
    "inventory_layers",
    "price_tiers",
    "product_units",
    "products",
    "customers",
    "suppliers",
    "shifts",
    "expenses",
    "expense_categories",
    "categories",
    "unit_presets",
};

Status seed_default_category(Connection& conn) {
  auto count = conn.query_int("SELECT COUNT(*) FROM categories");
  if (!count) return std::move(count).error();
  if (*count > 0) return Ok{};
  auto done = conn.execute("INSERT INTO categories (id, name, for_type) VALUES (?, ?, ?)",
                           new_uuid(), "Umum", "both");
  if (!done) return std::move(done).error();
  return Ok{};
}

// The emptying and the default rows commit together: a failure of a default row leaves the
// shop as it was, never without its categories.
Status empty_in_transaction(Connection& conn) {
  auto tx = Transaction::begin(conn, ForeignKeys::off);
  if (!tx) return std::move(tx).error();
  for (const char* table : kEmptiedTables) {
    if (!conn.exec(std::string("DELETE FROM ") + table))
      return internal_error(delete_table_error(table));
  }
  auto skip = conn.execute("UPDATE app_settings SET skip_sample_products = 1 WHERE id = 1");
  if (!skip) return std::move(skip).error();
  KV_TRY(seed_default_category(conn));
  KV_TRY(seed_unit_presets(conn));
  KV_TRY(seed_expense_categories(conn));
  // Stock corrections and usage write into these two.
  KV_TRY(ensure_fixed_expense_category(conn, "Pemakaian Barang"));
  KV_TRY(ensure_fixed_expense_category(conn, "Selisih Persediaan"));
  KV_TRY(seed_payment_methods(conn));
  return tx->commit();
}

}  // namespace

std::string delete_table_error(std::string_view table) {
  return "Gagal menghapus data dari " + std::string(table);
}

Status empty_shop_data(Connection& conn) {
  return empty_in_transaction(conn);
}

}  // namespace kv::db
