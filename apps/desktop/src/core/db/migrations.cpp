#include "core/db/migrations.hpp"

#include <functional>
#include <string_view>
#include <variant>

#include "core/db/backfills.hpp"

namespace kv::db {

namespace {

// An ADD COLUMN whose column is already there, or a CREATE whose object exists, is the normal
// outcome on an up-to-date database. Any other failure (locked, read-only, I/O) is real and
// stops the start.
bool is_expected_schema_error(const Error& error) {
  return error.message.find("duplicate column name") != std::string::npos ||
         error.message.find("already exists") != std::string::npos;
}

#define KV_DAY_AT_NOON(table)                                 \
  "UPDATE " table                                             \
  " SET paid_at = substr(paid_at, 1, 10) WHERE paid_at GLOB " \
  "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] 12:00:00'"
constexpr std::string_view kDayAtNoonReceivablePayments = KV_DAY_AT_NOON("receivable_payments");
constexpr std::string_view kDayAtNoonPayablePayments = KV_DAY_AT_NOON("payable_payments");
#undef KV_DAY_AT_NOON

struct SchemaStep {
  std::string_view sql;
};
struct DataStep {
  std::function<Status(Connection&)> run;
  // A pass over every product for what older versions left: skipped over sound data.
  bool back_fill = false;
};
using Step = std::variant<SchemaStep, DataStep>;

const Step kSteps[] = {
    SchemaStep{"ALTER TABLE products ADD COLUMN image_path TEXT"},
    SchemaStep{"ALTER TABLE product_units ADD COLUMN price_buy REAL"},
    SchemaStep{"ALTER TABLE product_units ADD COLUMN price_sell REAL"},
    DataStep{backfill_base_unit_prices, true},
    SchemaStep{"ALTER TABLE app_settings ADD COLUMN receipt_auto_print INTEGER NOT NULL DEFAULT 1"},
    SchemaStep{
        "ALTER TABLE app_settings ADD COLUMN receipt_paper_width TEXT NOT NULL DEFAULT '80'"},
    SchemaStep{"ALTER TABLE app_settings ADD COLUMN receipt_printer_name TEXT DEFAULT ''"},
    SchemaStep{"ALTER TABLE app_settings ADD COLUMN receipt_footer_text TEXT DEFAULT 'Terima "
               "kasih atas kunjungan Anda'"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS payment_methods (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  is_system INTEGER NOT NULL DEFAULT 0,
  is_credit INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS unit_presets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS sale_returns (
  id TEXT PRIMARY KEY,
  return_no TEXT NOT NULL UNIQUE,
  sale_id TEXT NOT NULL REFERENCES sales(id),
  total REAL NOT NULL DEFAULT 0,
  refund_method TEXT NOT NULL DEFAULT 'tunai',
  note TEXT,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS sale_return_items (
  id TEXT PRIMARY KEY,
  sale_return_id TEXT NOT NULL REFERENCES sale_returns(id) ON DELETE CASCADE,
  sale_item_id TEXT NOT NULL REFERENCES sale_items(id),
  product_id TEXT NOT NULL REFERENCES products(id),
  product_name TEXT NOT NULL,
  unit_id TEXT,
  unit_name TEXT NOT NULL,
  product_type TEXT NOT NULL,
  qty REAL NOT NULL,
  qty_base REAL NOT NULL,
  unit_price REAL NOT NULL,
  subtotal REAL NOT NULL)
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS purchase_returns (
  id TEXT PRIMARY KEY,
  return_no TEXT NOT NULL UNIQUE,
  purchase_id TEXT NOT NULL REFERENCES purchases(id),
  total REAL NOT NULL DEFAULT 0,
  note TEXT,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS purchase_return_items (
  id TEXT PRIMARY KEY,
  purchase_return_id TEXT NOT NULL REFERENCES purchase_returns(id) ON DELETE CASCADE,
  purchase_item_id TEXT NOT NULL REFERENCES purchase_items(id),
  product_id TEXT NOT NULL REFERENCES products(id),
  product_name TEXT NOT NULL,
  unit_id TEXT NOT NULL,
  unit_name TEXT NOT NULL,
  qty REAL NOT NULL,
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal REAL NOT NULL)
)SQL"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_returns_sale ON sale_returns(sale_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchase_returns_purchase ON "
               "purchase_returns(purchase_id)"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS inventory_layers (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id),
  source_type TEXT NOT NULL,
  source_id TEXT,
  unit_cost REAL NOT NULL,
  qty_initial REAL NOT NULL,
  qty_remaining REAL NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS sale_item_costs (
  id TEXT PRIMARY KEY,
  sale_item_id TEXT NOT NULL REFERENCES sale_items(id) ON DELETE CASCADE,
  layer_id TEXT NOT NULL REFERENCES inventory_layers(id),
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal_cost REAL NOT NULL)
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS sale_return_item_costs (
  id TEXT PRIMARY KEY,
  sale_return_item_id TEXT NOT NULL REFERENCES sale_return_items(id) ON DELETE CASCADE,
  layer_id TEXT NOT NULL REFERENCES inventory_layers(id),
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal_cost REAL NOT NULL)
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS purchase_return_item_costs (
  id TEXT PRIMARY KEY,
  purchase_return_item_id TEXT NOT NULL REFERENCES purchase_return_items(id) ON DELETE CASCADE,
  layer_id TEXT NOT NULL REFERENCES inventory_layers(id),
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal_cost REAL NOT NULL)
)SQL"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_layers_product_created ON "
               "inventory_layers(product_id, created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_returns_created ON sale_returns(created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchase_returns_created ON "
               "purchase_returns(created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_movements_created ON "
               "stock_movements(created_at)"},
    SchemaStep{"ALTER TABLE categories ADD COLUMN is_active INTEGER NOT NULL DEFAULT 1"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS expense_categories (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS expenses (
  id TEXT PRIMARY KEY,
  category_id TEXT NOT NULL REFERENCES expense_categories(id),
  amount REAL NOT NULL,
  expense_date TEXT NOT NULL,
  payment_method TEXT NOT NULL DEFAULT 'tunai',
  note TEXT,
  created_by TEXT REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_expenses_date ON expenses(expense_date)"},
    SchemaStep{
        "ALTER TABLE app_settings ADD COLUMN skip_sample_products INTEGER NOT NULL DEFAULT 0"},
    SchemaStep{"ALTER TABLE app_settings ADD COLUMN sku_auto_generate INTEGER NOT NULL DEFAULT 0"},
    SchemaStep{"ALTER TABLE app_settings ADD COLUMN sku_next_seq INTEGER NOT NULL DEFAULT 1"},
    SchemaStep{"ALTER TABLE app_settings ADD COLUMN tax_enabled INTEGER NOT NULL DEFAULT 0"},
    SchemaStep{"ALTER TABLE sales ADD COLUMN tax_amount REAL NOT NULL DEFAULT 0"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS stock_adjustments (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id),
  qty_before REAL NOT NULL,
  qty_after REAL NOT NULL,
  qty_delta REAL NOT NULL,
  reason TEXT NOT NULL,
  note TEXT,
  unit_cost REAL,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_adjustments_created ON "
               "stock_adjustments(created_at)"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS stock_usages (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id),
  qty_base REAL NOT NULL,
  total_cost REAL NOT NULL,
  expense_id TEXT NOT NULL REFERENCES expenses(id),
  expense_date TEXT NOT NULL,
  note TEXT,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')))
)SQL"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS stock_usage_costs (
  id TEXT PRIMARY KEY,
  stock_usage_id TEXT NOT NULL REFERENCES stock_usages(id) ON DELETE CASCADE,
  layer_id TEXT NOT NULL REFERENCES inventory_layers(id),
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal_cost REAL NOT NULL)
)SQL"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_usages_date ON stock_usages(expense_date)"},
    DataStep{[](Connection& c) { return ensure_fixed_expense_category(c, "Pemakaian Barang"); }},
    DataStep{[](Connection& c) { return ensure_fixed_expense_category(c, "Selisih Persediaan"); }},
    SchemaStep{"ALTER TABLE stock_adjustments ADD COLUMN total_cost REAL NOT NULL DEFAULT 0"},
    SchemaStep{"ALTER TABLE stock_adjustments ADD COLUMN expense_id TEXT REFERENCES expenses(id)"},
    SchemaStep{R"SQL(CREATE TABLE IF NOT EXISTS stock_adjustment_costs (
  id TEXT PRIMARY KEY,
  stock_adjustment_id TEXT NOT NULL REFERENCES stock_adjustments(id) ON DELETE CASCADE,
  layer_id TEXT NOT NULL REFERENCES inventory_layers(id),
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal_cost REAL NOT NULL)
)SQL"},
    DataStep{create_opening_layers, true},
    // Lookups the catalogue answers at the till: the product list's order, code and tier reads.
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_products_active_name ON products(is_active, name)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_products_sku ON products(sku)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_price_tiers_product ON price_tiers(product_id)"},
    // Lookups of the document, costing and report areas: owner and layer columns of the cost
    // rows (a layer delete checks them), date ranges, open debts by due date.
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_layers_source ON inventory_layers(source_type, source_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_layers_open ON inventory_layers(product_id, "
               "created_at) WHERE qty_remaining > 0"},
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_sale_item_costs_item ON sale_item_costs(sale_item_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_item_costs_layer ON sale_item_costs(layer_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_return_item_costs_item ON "
               "sale_return_item_costs(sale_return_item_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_return_item_costs_layer ON "
               "sale_return_item_costs(layer_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchase_return_item_costs_item ON "
               "purchase_return_item_costs(purchase_return_item_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchase_return_item_costs_layer ON "
               "purchase_return_item_costs(layer_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_adjustment_costs_adjustment ON "
               "stock_adjustment_costs(stock_adjustment_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_adjustment_costs_layer ON "
               "stock_adjustment_costs(layer_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_usage_costs_usage ON "
               "stock_usage_costs(stock_usage_id)"},
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_stock_usage_costs_layer ON stock_usage_costs(layer_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_movements_reference ON "
               "stock_movements(reference_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_movements_product_created ON "
               "stock_movements(product_id, created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_items_product_sale ON sale_items(product_id, "
               "sale_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sales_payment_method ON sales(payment_method)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_receivables_sale ON receivables(sale_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_receivables_created ON receivables(created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_receivables_open_due ON receivables(due_date) WHERE "
               "status != 'paid'"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_receivable_payments_receivable ON "
               "receivable_payments(receivable_id)"},
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_receivable_payments_paid ON receivable_payments(paid_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_pending_sale_items_pending ON "
               "pending_sale_items(pending_sale_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_pending_sales_parked ON pending_sales(parked_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_shifts_user_open ON shifts(user_id, is_open)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchases_created ON purchases(created_at)"},
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_purchase_items_purchase ON purchase_items(purchase_id)"},
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_purchase_items_product ON purchase_items(product_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_payables_purchase ON payables(purchase_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_payables_created ON payables(created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_payables_open_due ON payables(due_date) WHERE "
               "status != 'paid'"},
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_payable_payments_payable ON payable_payments(payable_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_payable_payments_paid ON payable_payments(paid_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_return_items_return ON "
               "sale_return_items(sale_return_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_sale_return_items_sale_item ON "
               "sale_return_items(sale_item_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchase_return_items_return ON "
               "purchase_return_items(purchase_return_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_purchase_return_items_purchase_item ON "
               "purchase_return_items(purchase_item_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_expenses_category_day ON expenses(category_id, "
               "date(expense_date))"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_expenses_day ON expenses(date(expense_date))"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_usages_expense ON stock_usages(expense_id)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_usages_created ON stock_usages(created_at)"},
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_stock_adjustments_expense ON "
               "stock_adjustments(expense_id)"},
    // With idx_layers_open, a product's layer stock is read without its exhausted layers
    // (layers below 0 are rare: a sale return undone after its goods sold again).
    SchemaStep{"CREATE INDEX IF NOT EXISTS idx_layers_negative ON inventory_layers(product_id) "
               "WHERE qty_remaining < 0"},
    // The usage list filters on the day of expense_date, as the expense list does.
    SchemaStep{
        "CREATE INDEX IF NOT EXISTS idx_stock_usages_day ON stock_usages(date(expense_date))"},
    // The mark of a full run of the start-up repairs (startup/repairs.hpp).
    SchemaStep{"CREATE TABLE IF NOT EXISTS data_checks (id INTEGER PRIMARY KEY CHECK (id = 1), "
               "fingerprint TEXT NOT NULL)"},
    // The cash a return of a credit document hands back when it takes the debt below what was
    // already paid (the rest of its total only lowers the debt).
    SchemaStep{"ALTER TABLE sale_returns ADD COLUMN cash_refund REAL NOT NULL DEFAULT 0"},
    SchemaStep{"ALTER TABLE purchase_returns ADD COLUMN cash_refund REAL NOT NULL DEFAULT 0"},
    // A payment dated by its day was once stored at a made-up noon (UTC), shown hours off; it
    // is the day alone now, as such payments are stored today.
    DataStep{[](Connection& c) { return c.exec(kDayAtNoonReceivablePayments); }},
    DataStep{[](Connection& c) { return c.exec(kDayAtNoonPayablePayments); }},
    // The tax within what a sale return gives back (its share of the sale's tax); returns stored
    // before gave back no tax and keep 0.
    SchemaStep{"ALTER TABLE sale_returns ADD COLUMN tax_amount REAL NOT NULL DEFAULT 0"},
    // The rate a sale was taxed at (0 when tax was off), so that an edit prices it as it was
    // made; sales stored before take the rate their own figures give.
    SchemaStep{"ALTER TABLE sales ADD COLUMN tax_rate REAL"},
    DataStep{backfill_sale_tax_rates, true},
    // That back-fill once took the raw ratio of a sale's figures (9.9099... % for 33 on 333).
    DataStep{rerate_ratio_tax_rates, true},
    // A cash sale's return refunded in cash records what it handed back, as the report showed.
    DataStep{backfill_cash_sale_refunds, true},
    // The till's key of the cart a sale was made from (its Idempotency-Key): a cart sent again
    // answers the sale it made instead of making another.
    SchemaStep{"ALTER TABLE sales ADD COLUMN idempotency_key TEXT"},
    SchemaStep{"CREATE UNIQUE INDEX IF NOT EXISTS idx_sales_idempotency_key ON "
               "sales(idempotency_key) WHERE idempotency_key IS NOT NULL"},
    // A cash purchase's return records the cash the supplier handed back, as the report shows.
    DataStep{backfill_cash_purchase_refunds, true},
    // What a key's sale was asked with (SHA-256 of the request): the same key with another cart
    // is refused. Sales keyed before keep NULL and answer their key as before.
    SchemaStep{"ALTER TABLE sales ADD COLUMN idempotency_digest TEXT"},
    // The cashier who made a sale that another user sent on (a sale kept on the till's PC and
    // taken over); created_by is the sender. NULL for every other sale.
    SchemaStep{"ALTER TABLE sales ADD COLUMN taken_over_from TEXT REFERENCES users(id)"},
};

}  // namespace

Status run_migrations(Pool& pool, bool back_fills) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  for (const Step& step : kSteps) {
    if (const auto* schema = std::get_if<SchemaStep>(&step)) {
      auto done = (*conn)->exec(schema->sql);
      if (!done && !is_expected_schema_error(done.error())) return done;
    } else if (const auto& data = std::get<DataStep>(step); back_fills || !data.back_fill) {
      KV_TRY(data.run(conn->get()));
    }
  }
  return Ok{};
}

std::size_t migration_step_count() {
  return std::size(kSteps);
}

std::vector<std::string_view> migration_schema_sql() {
  std::vector<std::string_view> out;
  for (const Step& step : kSteps) {
    if (const auto* schema = std::get_if<SchemaStep>(&step)) out.push_back(schema->sql);
  }
  return out;
}

}  // namespace kv::db
