// A fresh start builds the whole schema exactly, and every later start leaves it alone.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/db.hpp"
#include "support/schema.hpp"
#include "support/server.hpp"

namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

// Every table of the shop database with its columns and their declarations, in order
// (role_permissions belongs to access control and is checked there).
const std::map<std::string, Columns> kExpectedTables = {
    {"app_settings",
     {
         {"id", "INTEGER PRIMARY KEY CHECK (id = 1)"},
         {"deploy_mode", "TEXT NOT NULL DEFAULT 'standalone'"},
         {"bind_host", "TEXT NOT NULL DEFAULT '127.0.0.1'"},
         {"port", "INTEGER NOT NULL DEFAULT 4789"},
         {"server_url", "TEXT"},
         {"store_name", "TEXT NOT NULL DEFAULT 'Kelvarind'"},
         {"store_address", "TEXT DEFAULT ''"},
         {"tax_rate", "REAL NOT NULL DEFAULT 0"},
         {"setup_complete", "INTEGER NOT NULL DEFAULT 0"},
         {"max_pending", "INTEGER NOT NULL DEFAULT 20"},
         {"receipt_auto_print", "INTEGER NOT NULL DEFAULT 1"},
         {"receipt_paper_width", "TEXT NOT NULL DEFAULT '80'"},
         {"receipt_printer_name", "TEXT DEFAULT ''"},
         {"receipt_footer_text", "TEXT DEFAULT 'Terima kasih atas kunjungan Anda'"},
         {"skip_sample_products", "INTEGER NOT NULL DEFAULT 0"},
         {"sku_auto_generate", "INTEGER NOT NULL DEFAULT 0"},
         {"sku_next_seq", "INTEGER NOT NULL DEFAULT 1"},
         {"tax_enabled", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"categories",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL"},
         {"for_type",
          "TEXT NOT NULL DEFAULT 'both' CHECK (for_type IN ('barang', 'jasa', 'both'))"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"is_active", "INTEGER NOT NULL DEFAULT 1"},
     }},
    {"data_checks",
     {
         {"id", "INTEGER PRIMARY KEY CHECK (id = 1)"},
         {"fingerprint", "TEXT NOT NULL"},
     }},
    {"customers",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL"},
         {"phone", "TEXT"},
         {"address", "TEXT"},
         {"credit_limit", "REAL NOT NULL DEFAULT 0"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"expense_categories",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL"},
         {"is_active", "INTEGER NOT NULL DEFAULT 1"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"expenses",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"category_id", "TEXT NOT NULL REFERENCES expense_categories(id)"},
         {"amount", "REAL NOT NULL"},
         {"expense_date", "TEXT NOT NULL"},
         {"payment_method", "TEXT NOT NULL DEFAULT 'tunai'"},
         {"note", "TEXT"},
         {"created_by", "TEXT REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"updated_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"inventory_layers",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"source_type", "TEXT NOT NULL"},
         {"source_id", "TEXT"},
         {"unit_cost", "REAL NOT NULL"},
         {"qty_initial", "REAL NOT NULL"},
         {"qty_remaining", "REAL NOT NULL"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"payable_payments",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"payable_id", "TEXT NOT NULL REFERENCES payables(id)"},
         {"amount", "REAL NOT NULL"},
         {"payment_method", "TEXT NOT NULL"},
         {"paid_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"note", "TEXT"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
     }},
    {"payables",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"purchase_id", "TEXT NOT NULL REFERENCES purchases(id)"},
         {"supplier_id", "TEXT NOT NULL REFERENCES suppliers(id)"},
         {"amount", "REAL NOT NULL"},
         {"paid_amount", "REAL NOT NULL DEFAULT 0"},
         {"due_date", "TEXT NOT NULL"},
         {"status", "TEXT NOT NULL DEFAULT 'unpaid'"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"payment_methods",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL"},
         {"is_active", "INTEGER NOT NULL DEFAULT 1"},
         {"is_system", "INTEGER NOT NULL DEFAULT 0"},
         {"is_credit", "INTEGER NOT NULL DEFAULT 0"},
         {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"pending_sale_items",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"pending_sale_id", "TEXT NOT NULL REFERENCES pending_sales(id) ON DELETE CASCADE"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"unit_id", "TEXT REFERENCES product_units(id)"},
         {"product_name", "TEXT NOT NULL"},
         {"unit_name", "TEXT NOT NULL"},
         {"product_type", "TEXT NOT NULL"},
         {"qty", "REAL NOT NULL"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_price", "REAL NOT NULL"},
         {"tier_id", "TEXT"},
         {"tier_label", "TEXT"},
         {"discount", "REAL NOT NULL DEFAULT 0"},
         {"subtotal", "REAL NOT NULL"},
     }},
    {"pending_sales",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"label", "TEXT"},
         {"customer_id", "TEXT REFERENCES customers(id)"},
         {"subtotal", "REAL NOT NULL DEFAULT 0"},
         {"discount", "REAL NOT NULL DEFAULT 0"},
         {"parked_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"parked_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"shift_id", "TEXT REFERENCES shifts(id)"},
     }},
    {"price_tiers",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE"},
         {"min_qty", "REAL NOT NULL DEFAULT 0"},
         {"max_qty", "REAL"},
         {"price_per_base_unit", "REAL NOT NULL"},
         {"label", "TEXT"},
         {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"product_units",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE"},
         {"unit_name", "TEXT NOT NULL"},
         {"conversion_factor", "REAL NOT NULL DEFAULT 1"},
         {"barcode", "TEXT"},
         {"price_buy", "REAL"},
         {"price_sell", "REAL"},
         {"is_base", "INTEGER NOT NULL DEFAULT 0"},
         {"is_default_sale", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"products",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL"},
         {"sku", "TEXT"},
         {"product_type", "TEXT NOT NULL CHECK (product_type IN ('barang', 'jasa'))"},
         {"base_unit_name", "TEXT"},
         {"price_buy_base", "REAL"},
         {"price_sell", "REAL DEFAULT 0"},
         {"stock_base", "REAL"},
         {"min_stock_base", "REAL"},
         {"category_id", "TEXT REFERENCES categories(id)"},
         {"image_path", "TEXT"},
         {"is_active", "INTEGER NOT NULL DEFAULT 1"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"updated_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"purchase_items",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"purchase_id", "TEXT NOT NULL REFERENCES purchases(id) ON DELETE CASCADE"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"unit_id", "TEXT NOT NULL REFERENCES product_units(id)"},
         {"product_name", "TEXT NOT NULL"},
         {"unit_name", "TEXT NOT NULL"},
         {"qty", "REAL NOT NULL"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal", "REAL NOT NULL"},
     }},
    {"purchase_return_item_costs",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"purchase_return_item_id",
          "TEXT NOT NULL REFERENCES purchase_return_items(id) ON DELETE CASCADE"},
         {"layer_id", "TEXT NOT NULL REFERENCES inventory_layers(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal_cost", "REAL NOT NULL"},
     }},
    {"purchase_return_items",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"purchase_return_id", "TEXT NOT NULL REFERENCES purchase_returns(id) ON DELETE CASCADE"},
         {"purchase_item_id", "TEXT NOT NULL REFERENCES purchase_items(id)"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"product_name", "TEXT NOT NULL"},
         {"unit_id", "TEXT NOT NULL"},
         {"unit_name", "TEXT NOT NULL"},
         {"qty", "REAL NOT NULL"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal", "REAL NOT NULL"},
     }},
    {"purchase_returns",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"return_no", "TEXT NOT NULL UNIQUE"},
         {"purchase_id", "TEXT NOT NULL REFERENCES purchases(id)"},
         {"total", "REAL NOT NULL DEFAULT 0"},
         {"note", "TEXT"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"cash_refund", "REAL NOT NULL DEFAULT 0"},
     }},
    {"purchases",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"invoice_no", "TEXT NOT NULL UNIQUE"},
         {"supplier_id", "TEXT NOT NULL REFERENCES suppliers(id)"},
         {"subtotal", "REAL NOT NULL DEFAULT 0"},
         {"total", "REAL NOT NULL DEFAULT 0"},
         {"payment_method", "TEXT NOT NULL"},
         {"payment_status", "TEXT NOT NULL DEFAULT 'paid'"},
         {"paid_amount", "REAL NOT NULL DEFAULT 0"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"receivable_payments",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"receivable_id", "TEXT NOT NULL REFERENCES receivables(id)"},
         {"amount", "REAL NOT NULL"},
         {"payment_method", "TEXT NOT NULL"},
         {"paid_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"note", "TEXT"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
     }},
    {"receivables",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"sale_id", "TEXT NOT NULL REFERENCES sales(id)"},
         {"customer_id", "TEXT NOT NULL REFERENCES customers(id)"},
         {"amount", "REAL NOT NULL"},
         {"paid_amount", "REAL NOT NULL DEFAULT 0"},
         {"due_date", "TEXT NOT NULL"},
         {"status", "TEXT NOT NULL DEFAULT 'unpaid'"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"sale_item_costs",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"sale_item_id", "TEXT NOT NULL REFERENCES sale_items(id) ON DELETE CASCADE"},
         {"layer_id", "TEXT NOT NULL REFERENCES inventory_layers(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal_cost", "REAL NOT NULL"},
     }},
    {"sale_items",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"sale_id", "TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"unit_id", "TEXT REFERENCES product_units(id)"},
         {"product_name", "TEXT NOT NULL"},
         {"unit_name", "TEXT NOT NULL"},
         {"product_type", "TEXT NOT NULL"},
         {"qty", "REAL NOT NULL"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_price", "REAL NOT NULL"},
         {"tier_id", "TEXT"},
         {"tier_label", "TEXT"},
         {"discount", "REAL NOT NULL DEFAULT 0"},
         {"subtotal", "REAL NOT NULL"},
     }},
    {"sale_return_item_costs",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"sale_return_item_id",
          "TEXT NOT NULL REFERENCES sale_return_items(id) ON DELETE CASCADE"},
         {"layer_id", "TEXT NOT NULL REFERENCES inventory_layers(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal_cost", "REAL NOT NULL"},
     }},
    {"sale_return_items",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"sale_return_id", "TEXT NOT NULL REFERENCES sale_returns(id) ON DELETE CASCADE"},
         {"sale_item_id", "TEXT NOT NULL REFERENCES sale_items(id)"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"product_name", "TEXT NOT NULL"},
         {"unit_id", "TEXT"},
         {"unit_name", "TEXT NOT NULL"},
         {"product_type", "TEXT NOT NULL"},
         {"qty", "REAL NOT NULL"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_price", "REAL NOT NULL"},
         {"subtotal", "REAL NOT NULL"},
     }},
    {"sale_returns",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"return_no", "TEXT NOT NULL UNIQUE"},
         {"sale_id", "TEXT NOT NULL REFERENCES sales(id)"},
         {"total", "REAL NOT NULL DEFAULT 0"},
         {"refund_method", "TEXT NOT NULL DEFAULT 'tunai'"},
         {"note", "TEXT"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"cash_refund", "REAL NOT NULL DEFAULT 0"},
         {"tax_amount", "REAL NOT NULL DEFAULT 0"},
     }},
    {"sales",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"invoice_no", "TEXT NOT NULL UNIQUE"},
         {"customer_id", "TEXT REFERENCES customers(id)"},
         {"shift_id", "TEXT REFERENCES shifts(id)"},
         {"subtotal", "REAL NOT NULL DEFAULT 0"},
         {"discount", "REAL NOT NULL DEFAULT 0"},
         {"total", "REAL NOT NULL DEFAULT 0"},
         {"payment_method", "TEXT NOT NULL"},
         {"payment_status", "TEXT NOT NULL DEFAULT 'paid'"},
         {"paid_amount", "REAL NOT NULL DEFAULT 0"},
         {"change_amount", "REAL NOT NULL DEFAULT 0"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"tax_amount", "REAL NOT NULL DEFAULT 0"},
         {"tax_rate", "REAL"},
         {"idempotency_key", "TEXT"},
         {"idempotency_digest", "TEXT"},
         {"taken_over_from", "TEXT REFERENCES users(id)"},
     }},
    {"shifts",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"user_id", "TEXT NOT NULL REFERENCES users(id)"},
         {"opened_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"closed_at", "TEXT"},
         {"opening_balance", "REAL NOT NULL DEFAULT 0"},
         {"closing_balance", "REAL"},
         {"is_open", "INTEGER NOT NULL DEFAULT 1"},
     }},
    {"stock_adjustment_costs",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"stock_adjustment_id",
          "TEXT NOT NULL REFERENCES stock_adjustments(id) ON DELETE CASCADE"},
         {"layer_id", "TEXT NOT NULL REFERENCES inventory_layers(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal_cost", "REAL NOT NULL"},
     }},
    {"stock_adjustments",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"qty_before", "REAL NOT NULL"},
         {"qty_after", "REAL NOT NULL"},
         {"qty_delta", "REAL NOT NULL"},
         {"reason", "TEXT NOT NULL"},
         {"note", "TEXT"},
         {"unit_cost", "REAL"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
         {"total_cost", "REAL NOT NULL DEFAULT 0"},
         {"expense_id", "TEXT REFERENCES expenses(id)"},
     }},
    {"stock_movements",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"movement_type", "TEXT NOT NULL"},
         {"reference_id", "TEXT"},
         {"note", "TEXT"},
         {"created_by", "TEXT REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"stock_usage_costs",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"stock_usage_id", "TEXT NOT NULL REFERENCES stock_usages(id) ON DELETE CASCADE"},
         {"layer_id", "TEXT NOT NULL REFERENCES inventory_layers(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"unit_cost", "REAL NOT NULL"},
         {"subtotal_cost", "REAL NOT NULL"},
     }},
    {"stock_usages",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"product_id", "TEXT NOT NULL REFERENCES products(id)"},
         {"qty_base", "REAL NOT NULL"},
         {"total_cost", "REAL NOT NULL"},
         {"expense_id", "TEXT NOT NULL REFERENCES expenses(id)"},
         {"expense_date", "TEXT NOT NULL"},
         {"note", "TEXT"},
         {"created_by", "TEXT NOT NULL REFERENCES users(id)"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"suppliers",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL"},
         {"phone", "TEXT"},
         {"address", "TEXT"},
         {"payment_terms_days", "INTEGER NOT NULL DEFAULT 30"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"unit_presets",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"name", "TEXT NOT NULL UNIQUE COLLATE NOCASE"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
    {"users",
     {
         {"id", "TEXT PRIMARY KEY"},
         {"username", "TEXT NOT NULL UNIQUE"},
         {"password_hash", "TEXT NOT NULL"},
         {"name", "TEXT NOT NULL"},
         {"role", "TEXT NOT NULL CHECK (role IN ('owner', 'manager', 'kasir', 'pembelian'))"},
         {"is_active", "INTEGER NOT NULL DEFAULT 1"},
         {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))"},
     }},
};

// The set holds the full CREATE statements as SQLite keeps them in sqlite_master, so a test
// compares text, not meaning. A changed column order, a different WHERE clause or an extra space
// between columns counts as a difference. Where a statement is split over two literals, the
// compiler joins them, so the space at the end of the first piece matters: "WHERE qty_remaining "
// and "> 0" become "WHERE qty_remaining > 0". Being a set, it ignores the order in which the
// indexes are created, so a new entry may go anywhere.
const std::set<std::string> kExpectedIndexes = {
    "CREATE INDEX idx_expenses_date ON expenses(expense_date)",
    "CREATE INDEX idx_layers_product_created ON inventory_layers(product_id, created_at)",
    "CREATE INDEX idx_payables_status ON payables(status)",
    "CREATE INDEX idx_pending_sales_shift ON pending_sales(shift_id)",
    "CREATE INDEX idx_price_tiers_product ON price_tiers(product_id)",
    "CREATE INDEX idx_product_units_barcode ON product_units(barcode)",
    "CREATE INDEX idx_product_units_product ON product_units(product_id)",
    "CREATE INDEX idx_products_active_name ON products(is_active, name)",
    "CREATE INDEX idx_products_category ON products(category_id)",
    "CREATE INDEX idx_products_sku ON products(sku)",
    "CREATE INDEX idx_products_type ON products(product_type)",
    "CREATE INDEX idx_purchase_returns_created ON purchase_returns(created_at)",
    "CREATE INDEX idx_purchase_returns_purchase ON purchase_returns(purchase_id)",
    "CREATE INDEX idx_receivables_status ON receivables(status)",
    "CREATE INDEX idx_sale_returns_created ON sale_returns(created_at)",
    "CREATE INDEX idx_sale_returns_sale ON sale_returns(sale_id)",
    "CREATE INDEX idx_sales_created ON sales(created_at)",
    "CREATE INDEX idx_stock_adjustments_created ON stock_adjustments(created_at)",
    "CREATE INDEX idx_stock_movements_created ON stock_movements(created_at)",
    "CREATE INDEX idx_stock_usages_date ON stock_usages(expense_date)",
    "CREATE INDEX idx_layers_source ON inventory_layers(source_type, source_id)",
    "CREATE INDEX idx_layers_negative ON inventory_layers(product_id) WHERE qty_remaining < 0",
    "CREATE INDEX idx_layers_open ON inventory_layers(product_id, created_at) WHERE qty_remaining "
    "> 0",
    "CREATE INDEX idx_sale_item_costs_item ON sale_item_costs(sale_item_id)",
    "CREATE INDEX idx_sale_item_costs_layer ON sale_item_costs(layer_id)",
    "CREATE INDEX idx_sale_return_item_costs_item ON sale_return_item_costs(sale_return_item_id)",
    "CREATE INDEX idx_sale_return_item_costs_layer ON sale_return_item_costs(layer_id)",
    "CREATE INDEX idx_purchase_return_item_costs_item ON "
    "purchase_return_item_costs(purchase_return_item_id)",
    "CREATE INDEX idx_purchase_return_item_costs_layer ON purchase_return_item_costs(layer_id)",
    "CREATE INDEX idx_stock_adjustment_costs_adjustment ON "
    "stock_adjustment_costs(stock_adjustment_id)",
    "CREATE INDEX idx_stock_adjustment_costs_layer ON stock_adjustment_costs(layer_id)",
    "CREATE INDEX idx_stock_usage_costs_usage ON stock_usage_costs(stock_usage_id)",
    "CREATE INDEX idx_stock_usage_costs_layer ON stock_usage_costs(layer_id)",
    "CREATE INDEX idx_stock_movements_reference ON stock_movements(reference_id)",
    "CREATE INDEX idx_stock_movements_product_created ON stock_movements(product_id, created_at)",
    "CREATE INDEX idx_sale_items_sale ON sale_items(sale_id)",
    "CREATE INDEX idx_sale_items_product_sale ON sale_items(product_id, sale_id)",
    "CREATE INDEX idx_sales_payment_method ON sales(payment_method)",
    "CREATE UNIQUE INDEX idx_sales_idempotency_key ON sales(idempotency_key) WHERE "
    "idempotency_key IS NOT NULL",
    "CREATE INDEX idx_receivables_sale ON receivables(sale_id)",
    "CREATE INDEX idx_receivables_created ON receivables(created_at)",
    "CREATE INDEX idx_receivables_open_due ON receivables(due_date) WHERE status != 'paid'",
    "CREATE INDEX idx_receivable_payments_receivable ON receivable_payments(receivable_id)",
    "CREATE INDEX idx_receivable_payments_paid ON receivable_payments(paid_at)",
    "CREATE INDEX idx_pending_sale_items_pending ON pending_sale_items(pending_sale_id)",
    "CREATE INDEX idx_pending_sales_parked ON pending_sales(parked_at)",
    "CREATE INDEX idx_shifts_user_open ON shifts(user_id, is_open)",
    "CREATE INDEX idx_purchases_created ON purchases(created_at)",
    "CREATE INDEX idx_purchase_items_purchase ON purchase_items(purchase_id)",
    "CREATE INDEX idx_purchase_items_product ON purchase_items(product_id)",
    "CREATE INDEX idx_payables_purchase ON payables(purchase_id)",
    "CREATE INDEX idx_payables_created ON payables(created_at)",
    "CREATE INDEX idx_payables_open_due ON payables(due_date) WHERE status != 'paid'",
    "CREATE INDEX idx_payable_payments_payable ON payable_payments(payable_id)",
    "CREATE INDEX idx_payable_payments_paid ON payable_payments(paid_at)",
    "CREATE INDEX idx_sale_return_items_return ON sale_return_items(sale_return_id)",
    "CREATE INDEX idx_sale_return_items_sale_item ON sale_return_items(sale_item_id)",
    "CREATE INDEX idx_purchase_return_items_return ON purchase_return_items(purchase_return_id)",
    "CREATE INDEX idx_purchase_return_items_purchase_item ON "
    "purchase_return_items(purchase_item_id)",
    "CREATE INDEX idx_expenses_category_day ON expenses(category_id, date(expense_date))",
    "CREATE INDEX idx_expenses_day ON expenses(date(expense_date))",
    "CREATE INDEX idx_stock_usages_expense ON stock_usages(expense_id)",
    "CREATE INDEX idx_stock_usages_created ON stock_usages(created_at)",
    "CREATE INDEX idx_stock_adjustments_expense ON stock_adjustments(expense_id)",
    "CREATE INDEX idx_stock_usages_day ON stock_usages(date(expense_date))",
};

std::map<std::string, Columns> tables_of(kvtest::Db& db) {
  std::map<std::string, Columns> out;
  // SQLite's own tables, such as sqlite_sequence, are filtered out because they are no part of the
  // shop schema. role_permissions has to be left out by name: it has no entry in kExpectedTables,
  // so returning it would be reported as an unexpected table. In LIKE the underscore matches any
  // single character, so the pattern drops names that start with "sqlite" and have at least one
  // more character.
  for (const auto& row : db.rows("SELECT name, sql FROM sqlite_master WHERE type = 'table' "
                                 "AND name NOT LIKE 'sqlite_%' AND name <> 'role_permissions'")) {
    // Cells are optional values, and both are dereferenced without a check. That holds because
    // sqlite_master rows of type 'table' carry a name and their CREATE text. A query changed to
    // select a nullable column would need a test for null first.
    out[*row[0]] = kvtest::columns_of_create_table(*row[1]);
  }
  return out;
}

// Collects the CREATE text of the explicitly created indexes. Unlike tables_of, it does not filter
// by table, so an index added on role_permissions would show up here and has to be listed in
// kExpectedIndexes too.
std::set<std::string> indexes_of(kvtest::Db& db) {
  std::set<std::string> out;
  // SQLite builds indexes of its own for UNIQUE columns and for TEXT primary keys, and their sql
  // column is NULL. For example, "username TEXT NOT NULL UNIQUE" in users gives such an index. The
  // NULL filter keeps these out of the result, and it also makes the dereference below valid,
  // since a NULL cell would be an empty optional.
  for (const auto& row :
       db.rows("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) {
    out.insert(*row[0]);
  }
  return out;
}

// Starts a server once on an empty directory, then opens the database it left behind and compares
// tables and indexes with the expected lists in both directions: nothing may be missing and
// nothing may be extra. A schema change therefore has to be made in the expected lists as well,
// with the same declaration text and the same column position.
TEST(FreshStart, CreatesEveryTableColumnAndIndexInWalMode) {
  // The directory is declared before the database handle on purpose of lifetime: locals are
  // destroyed in reverse order, so db goes first and the directory is still there when it does.
  // The server sits in a block of its own, which ends its lifetime before the test opens the
  // database.
  kvtest::TempDir dir;
  { kvtest::Server server(dir.path()); }
  auto db = kvtest::Db::in(dir.path());
  // WAL mode is recorded in the database file itself and outlasts the connection that set it, so
  // it can still be read here after the server object is gone.
  EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");

  auto tables = tables_of(db);
  // The maps are walked by hand instead of being compared in one go, so that a failure names the
  // table concerned rather than printing the whole schema. This first pass finds missing tables
  // and differing columns.
  for (const auto& [name, columns] : kExpectedTables) {
    auto it = tables.find(name);
    // A missing table is recorded as a failure and skipped, because the end iterator must not be
    // dereferenced below. The loop goes on, so one run reports all the missing tables and not just
    // the first.
    if (it == tables.end()) {
      ADD_FAILURE() << "missing table " << name;
      continue;
    }
    // Columns are vectors of name and declaration pairs, so their order counts. In sales, swapping
    // tax_amount and tax_rate would fail even though both columns exist, and so would changing
    // "REAL" to "REAL NOT NULL" on tax_rate.
    EXPECT_EQ(it->second, columns) << "table " << name;
  }
  // The second pass goes the other way and catches tables that exist in the database but not in
  // the expected map. The first pass cannot see them, since it only looks up names it already
  // knows.
  for (const auto& [name, columns] : tables) {
    EXPECT_TRUE(kExpectedTables.count(name)) << "unexpected table " << name;
  }
  EXPECT_EQ(indexes_of(db), kExpectedIndexes);
}

// Checks the values that end up in the row, where the schema test above checks only the declared
// defaults. The two can drift apart if the code that inserts the row passes its own values, so a
// changed default has to be updated in both places.
TEST(FreshStart, SettingsRowHoldsItsDefaults) {
  kvtest::TempDir dir;
  { kvtest::Server server(dir.path()); }
  auto db = kvtest::Db::in(dir.path());
  // The column order here must match the order of the expected cells below, since rows are
  // compared position by position. The two typeof() calls at the end are there because the cells
  // are compared as text, which alone does not prove how SQLite stored a number.
  auto rows = db.rows(
      "SELECT id, deploy_mode, bind_host, port, server_url, store_name, store_address, tax_rate, "
      "setup_complete, max_pending, receipt_auto_print, receipt_paper_width, "
      "receipt_printer_name, receipt_footer_text, skip_sample_products, sku_auto_generate, "
      "sku_next_seq, tax_enabled, typeof(tax_rate), typeof(port) FROM app_settings");
  // This has to be an ASSERT and not an EXPECT: it stops the test when the table is empty, before
  // rows[0] would read past the end of the result. It also pins the number of settings rows to
  // exactly one, which fits the CHECK (id = 1) on the primary key.
  ASSERT_EQ(rows.size(), 1u);
  // Read the cells left to right, two per line, against the 20 selected columns. server_url has no
  // default and so is NULL, written as std::nullopt, while store_address and receipt_printer_name
  // default to an empty string, which is a different value. tax_rate is "0.0" and not "0" because
  // a REAL column turns the integer default 0 into a floating-point value, confirmed by "real" in
  // the second to last cell. port stays an integer and reads "4789".
  kvtest::Row expected = {"1",          "standalone",
                          "127.0.0.1",  "4789",
                          std::nullopt, "Kelvarind",
                          "",           "0.0",
                          "0",          "20",
                          "1",          "80",
                          "",           "Terima kasih atas kunjungan Anda",
                          "0",          "0",
                          "1",          "0",
                          "real",       "integer"};
  EXPECT_EQ(rows[0], expected);
}

// Covers the rows a first start puts into three lookup tables. Payment methods have fixed,
// readable ids that the test can spell out, while unit presets and expense categories get
// generated ids, so those are compared by name and their ids are checked only for their form.
TEST(FreshStart, WritesTheDefaultRows) {
  kvtest::TempDir dir;
  { kvtest::Server server(dir.path()); }
  auto db = kvtest::Db::in(dir.path());

  // The cells follow the SELECT below: id, name, is_active, is_system, is_credit, sort_order. So
  // {"shopeepay", "ShopeePay", "0", "1", "0", "70"} is a system method that starts switched off,
  // as linkaja does, and kredit is the only one with the credit flag set. The sort orders are
  // distinct, which makes ORDER BY sort_order give one definite sequence, and the list has to stay
  // in that sequence.
  std::vector<kvtest::Row> methods = {
      {"tunai", "Tunai", "1", "1", "0", "10"},
      {"transfer", "Transfer", "1", "1", "0", "20"},
      {"qris", "QRIS", "1", "1", "0", "30"},
      {"gopay", "GoPay", "1", "1", "0", "40"},
      {"ovo", "OVO", "1", "1", "0", "50"},
      {"dana", "DANA", "1", "1", "0", "60"},
      {"shopeepay", "ShopeePay", "0", "1", "0", "70"},
      {"linkaja", "LinkAja", "0", "1", "0", "80"},
      {"kredit", "Kredit", "1", "1", "1", "90"},
  };
  EXPECT_EQ(db.rows("SELECT id, name, is_active, is_system, is_credit, sort_order "
                    "FROM payment_methods ORDER BY sort_order"),
            methods);

  // The names are wrapped into one-cell rows so that they have the same type as the query result
  // and can be compared with a single EXPECT_EQ.
  std::vector<kvtest::Row> presets;
  for (const char* name :
       {"pcs", "kg", "gram", "liter", "ml", "botol", "karton", "pack", "dus", "lusin"}) {
    presets.push_back({name});
  }
  // Ordering by rowid gives the order of insertion. Ordering by id would not do, because the ids
  // are random UUIDs and the sequence would change from run to run. The list above therefore also
  // fixes the order in which the presets are written.
  EXPECT_EQ(db.rows("SELECT name FROM unit_presets ORDER BY rowid"), presets);

  // The migrations make the two fixed categories first, so the six defaults (only for an empty
  // table) are not written.
  std::vector<kvtest::Row> categories = {{"Pemakaian Barang", "1"}, {"Selisih Persediaan", "1"}};
  EXPECT_EQ(db.rows("SELECT name, is_active FROM expense_categories ORDER BY rowid"), categories);
  // Goes through the generated ids of both tables in one query; UNION ALL simply appends the
  // second list to the first. With the contents expected above that is 10 presets plus 2
  // categories, 12 ids. payment_methods is left out because its ids are plain words such as
  // 'tunai'. The id is added to the message so that a failure shows the value that did not fit.
  for (const auto& row :
       db.rows("SELECT id FROM unit_presets UNION ALL SELECT id FROM expense_categories")) {
    EXPECT_TRUE(kvtest::is_uuid_v4(*row[0])) << *row[0];
  }
}

// Runs two servers one after the other on the same directory and compares the database contents
// after each. This guards against start-up work that is not repeatable, such as a default row
// inserted twice or a table rebuilt with different text.
TEST(LaterStart, ChangesNoRowAndNoSchemaText) {
  kvtest::TempDir dir;
  { kvtest::Server server(dir.path()); }
  // The first snapshot is taken only after the first server's block has closed, so what its start
  // and shutdown wrote belongs to the baseline. Taken any earlier, late writes of the first run
  // could be blamed on the second.
  auto before = kvtest::snapshot(dir.path());
  { kvtest::Server server(dir.path()); }
  auto after = kvtest::snapshot(dir.path());
  EXPECT_EQ(before.schema, after.schema);
  // The sizes count tables, not rows. The check also lets the loop below run in one direction: if
  // both maps have the same number of tables and each table from before is found again after, no
  // new table can have been added.
  ASSERT_EQ(before.rows.size(), after.rows.size());
  for (const auto& [table, rows] : before.rows) {
    // at() throws when the table is absent instead of quietly creating an empty entry as
    // operator[] would, so a table that was swapped for another still fails the test.
    EXPECT_EQ(rows, after.rows.at(table)) << "rows of " << table << " changed";
  }
}

// Plays a user who edits the defaults between two starts, then checks what the second start
// restores. The outcome differs by table: a payment method is restored when its id is gone, a
// partly emptied preset list is left as it is, and a fixed expense category is restored when its
// name is gone.
TEST(LaterStart, KeepsChangedAndDeletedDefaultsAsTheRulesSay) {
  kvtest::TempDir dir;
  { kvtest::Server server(dir.path()); }
  {
    auto db = kvtest::Db::in(dir.path());
    // The edits run while no server object is alive, and the enclosing block ends this connection
    // before the next start. One preset, 'pcs', is kept so that the table is reduced but not
    // empty. The updates change rows in place and keep their rowids, so the renamed category stays
    // second in rowid order and a category created by the next start comes third.
    db.exec(
        "UPDATE payment_methods SET name = 'Cash', is_active = 0 WHERE id = 'tunai';"
        "DELETE FROM payment_methods WHERE id = 'qris';"
        "DELETE FROM unit_presets WHERE name <> 'pcs';"
        "UPDATE expense_categories SET is_active = 0 WHERE name = 'Pemakaian Barang';"
        "UPDATE expense_categories SET name = 'Selisih Stok' WHERE name = 'Selisih Persediaan'");
  }
  { kvtest::Server server(dir.path()); }
  auto db = kvtest::Db::in(dir.path());
  // The row is looked up by id, which the edit left alone. Both changes must survive: the new name
  // "Cash" and the switched-off state "0". The extra parentheses around the expected vector are
  // needed because the preprocessor does not treat braces as grouping and would split the macro
  // arguments at the commas inside them.
  EXPECT_EQ(db.rows("SELECT name, is_active FROM payment_methods WHERE id = 'tunai'"),
            (std::vector<kvtest::Row>{{"Cash", "0"}}));
  // The deleted method is back with the values of a first start: name "QRIS", active, and sort
  // order 30, which puts it in its old place between transfer at 20 and gopay at 40. Deleting a
  // default method therefore does not last past the next start, whereas switching it off does.
  EXPECT_EQ(db.rows("SELECT name, is_active, sort_order FROM payment_methods WHERE id = 'qris'"),
            (std::vector<kvtest::Row>{{"QRIS", "1", "30"}}));
  // Nine of the ten presets were deleted and none may return. As long as a row is left, the next
  // start must not fill the list up again.
  EXPECT_EQ(db.count("unit_presets"), 1);
  // A renamed fixed category no longer counts and comes back; a switched-off one stays off.
  EXPECT_EQ(db.rows("SELECT name, is_active FROM expense_categories ORDER BY rowid"),
            (std::vector<kvtest::Row>{
                {"Pemakaian Barang", "0"}, {"Selisih Stok", "1"}, {"Selisih Persediaan", "1"}}));
}

}  // namespace
