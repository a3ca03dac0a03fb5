/*
 * Holds the tables, indexes and single settings row of the shop database as one SQL text, together
 * with the runner that feeds such a text to a connection. The runner walks the text from front to
 * back, cuts it at semicolons, trims the pieces and executes them one by one until one fails. It
 * keeps no state between calls, so running the script again on the same file rests on the SQL
 * alone, whose statements accept a database that already holds what they create.
 */
#include "core/db/schema.hpp"

#include <cctype>

namespace kv::db {

const std::string_view kBaseSchemaScript = R"SQL(
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS app_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  deploy_mode TEXT NOT NULL DEFAULT 'standalone',
  bind_host TEXT NOT NULL DEFAULT '127.0.0.1',
  port INTEGER NOT NULL DEFAULT 4789,
  server_url TEXT,
  store_name TEXT NOT NULL DEFAULT 'Kelvarind',
  store_address TEXT DEFAULT '',
  tax_rate REAL NOT NULL DEFAULT 0,
  setup_complete INTEGER NOT NULL DEFAULT 0,
  max_pending INTEGER NOT NULL DEFAULT 20,
  receipt_auto_print INTEGER NOT NULL DEFAULT 1,
  receipt_paper_width TEXT NOT NULL DEFAULT '80',
  receipt_printer_name TEXT DEFAULT '',
  receipt_footer_text TEXT DEFAULT 'Terima kasih atas kunjungan Anda'
);

INSERT OR IGNORE INTO app_settings (id) VALUES (1);

CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'manager', 'kasir', 'pembelian')),
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS categories (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  for_type TEXT NOT NULL DEFAULT 'both' CHECK (for_type IN ('barang', 'jasa', 'both')),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS products (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sku TEXT,
  product_type TEXT NOT NULL CHECK (product_type IN ('barang', 'jasa')),
  base_unit_name TEXT,
  price_buy_base REAL,
  price_sell REAL DEFAULT 0,
  stock_base REAL,
  min_stock_base REAL,
  category_id TEXT REFERENCES categories(id),
  image_path TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS product_units (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  unit_name TEXT NOT NULL,
  conversion_factor REAL NOT NULL DEFAULT 1,
  barcode TEXT,
  price_buy REAL,
  price_sell REAL,
  is_base INTEGER NOT NULL DEFAULT 0,
  is_default_sale INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS price_tiers (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  min_qty REAL NOT NULL DEFAULT 0,
  max_qty REAL,
  price_per_base_unit REAL NOT NULL,
  label TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS customers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  credit_limit REAL NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS suppliers (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  phone TEXT,
  address TEXT,
  payment_terms_days INTEGER NOT NULL DEFAULT 30,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS shifts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  opened_at TEXT NOT NULL DEFAULT (datetime('now')),
  closed_at TEXT,
  opening_balance REAL NOT NULL DEFAULT 0,
  closing_balance REAL,
  is_open INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS sales (
  id TEXT PRIMARY KEY,
  invoice_no TEXT NOT NULL UNIQUE,
  customer_id TEXT REFERENCES customers(id),
  shift_id TEXT REFERENCES shifts(id),
  subtotal REAL NOT NULL DEFAULT 0,
  discount REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  payment_method TEXT NOT NULL,
  payment_status TEXT NOT NULL DEFAULT 'paid',
  paid_amount REAL NOT NULL DEFAULT 0,
  change_amount REAL NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS sale_items (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  product_id TEXT NOT NULL REFERENCES products(id),
  unit_id TEXT REFERENCES product_units(id),
  product_name TEXT NOT NULL,
  unit_name TEXT NOT NULL,
  product_type TEXT NOT NULL,
  qty REAL NOT NULL,
  qty_base REAL NOT NULL,
  unit_price REAL NOT NULL,
  tier_id TEXT,
  tier_label TEXT,
  discount REAL NOT NULL DEFAULT 0,
  subtotal REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS pending_sales (
  id TEXT PRIMARY KEY,
  label TEXT,
  customer_id TEXT REFERENCES customers(id),
  subtotal REAL NOT NULL DEFAULT 0,
  discount REAL NOT NULL DEFAULT 0,
  parked_by TEXT NOT NULL REFERENCES users(id),
  parked_at TEXT NOT NULL DEFAULT (datetime('now')),
  shift_id TEXT REFERENCES shifts(id)
);

CREATE TABLE IF NOT EXISTS pending_sale_items (
  id TEXT PRIMARY KEY,
  pending_sale_id TEXT NOT NULL REFERENCES pending_sales(id) ON DELETE CASCADE,
  product_id TEXT NOT NULL REFERENCES products(id),
  unit_id TEXT REFERENCES product_units(id),
  product_name TEXT NOT NULL,
  unit_name TEXT NOT NULL,
  product_type TEXT NOT NULL,
  qty REAL NOT NULL,
  qty_base REAL NOT NULL,
  unit_price REAL NOT NULL,
  tier_id TEXT,
  tier_label TEXT,
  discount REAL NOT NULL DEFAULT 0,
  subtotal REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS receivables (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sales(id),
  customer_id TEXT NOT NULL REFERENCES customers(id),
  amount REAL NOT NULL,
  paid_amount REAL NOT NULL DEFAULT 0,
  due_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'unpaid',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS receivable_payments (
  id TEXT PRIMARY KEY,
  receivable_id TEXT NOT NULL REFERENCES receivables(id),
  amount REAL NOT NULL,
  payment_method TEXT NOT NULL,
  paid_at TEXT NOT NULL DEFAULT (datetime('now')),
  note TEXT,
  created_by TEXT NOT NULL REFERENCES users(id)
);

CREATE TABLE IF NOT EXISTS purchases (
  id TEXT PRIMARY KEY,
  invoice_no TEXT NOT NULL UNIQUE,
  supplier_id TEXT NOT NULL REFERENCES suppliers(id),
  subtotal REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL DEFAULT 0,
  payment_method TEXT NOT NULL,
  payment_status TEXT NOT NULL DEFAULT 'paid',
  paid_amount REAL NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS purchase_items (
  id TEXT PRIMARY KEY,
  purchase_id TEXT NOT NULL REFERENCES purchases(id) ON DELETE CASCADE,
  product_id TEXT NOT NULL REFERENCES products(id),
  unit_id TEXT NOT NULL REFERENCES product_units(id),
  product_name TEXT NOT NULL,
  unit_name TEXT NOT NULL,
  qty REAL NOT NULL,
  qty_base REAL NOT NULL,
  unit_cost REAL NOT NULL,
  subtotal REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS payables (
  id TEXT PRIMARY KEY,
  purchase_id TEXT NOT NULL REFERENCES purchases(id),
  supplier_id TEXT NOT NULL REFERENCES suppliers(id),
  amount REAL NOT NULL,
  paid_amount REAL NOT NULL DEFAULT 0,
  due_date TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'unpaid',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS payable_payments (
  id TEXT PRIMARY KEY,
  payable_id TEXT NOT NULL REFERENCES payables(id),
  amount REAL NOT NULL,
  payment_method TEXT NOT NULL,
  paid_at TEXT NOT NULL DEFAULT (datetime('now')),
  note TEXT,
  created_by TEXT NOT NULL REFERENCES users(id)
);

CREATE TABLE IF NOT EXISTS stock_movements (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id),
  qty_base REAL NOT NULL,
  movement_type TEXT NOT NULL,
  reference_id TEXT,
  note TEXT,
  created_by TEXT REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_products_type ON products(product_type);
CREATE INDEX IF NOT EXISTS idx_products_category ON products(category_id);
CREATE INDEX IF NOT EXISTS idx_product_units_barcode ON product_units(barcode);
CREATE INDEX IF NOT EXISTS idx_product_units_product ON product_units(product_id);
CREATE INDEX IF NOT EXISTS idx_sales_created ON sales(created_at);
CREATE INDEX IF NOT EXISTS idx_receivables_status ON receivables(status);
CREATE INDEX IF NOT EXISTS idx_payables_status ON payables(status);
CREATE INDEX IF NOT EXISTS idx_pending_sales_shift ON pending_sales(shift_id);
)SQL";

namespace {

// Narrows the view from both ends without copying, so the result points into the caller's text and
// lives no longer than it. Text of nothing but whitespace ends up empty, which the runner relies
// on to recognise a piece without a statement.
std::string_view trim(std::string_view text) {
  // The cast matters for bytes above 127, as in UTF-8 text: where char is signed they are
  // negative, and std::isspace is undefined for negative values other than EOF.
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// The cut knows no SQL: a semicolon inside a string literal, a comment or a trigger body would
// split the statement in two, so a script given here must have semicolons only between statements.
// There is no transaction around the pieces: when one fails, its error is returned, the rest is
// not run, and what ran before stays unless the caller holds a transaction. An empty script
// succeeds.
Status run_base_script(Connection& conn, std::string_view script) {
  while (!script.empty()) {
    // For "A; B" the first round finds 1, giving "A" and leaving " B"; the second finds npos,
    // giving " B", trimmed to "B", and leaving nothing.
    std::size_t cut = script.find(';');
    // With npos as the length, substr takes all that is left, so a last statement without a
    // semicolon still runs.
    std::string_view piece = script.substr(0, cut);
    // The npos case needs its own branch: npos + 1 wraps to 0, and substr(0) would hand back the
    // same text for ever. The script moves on before the piece is looked at, so that skipping an
    // empty piece cannot stall the loop; the piece stays valid, as only the view changes.
    script = cut == std::string_view::npos ? std::string_view{} : script.substr(cut + 1);
    piece = trim(piece);
    // The line break after the script's last semicolon arrives here as an empty piece, as would
    // the gap between two semicolons in a row.
    if (piece.empty()) continue;
    // The piece is a view into the middle of the script with no terminating NUL at its end, so its
    // length alone marks where the statement stops.
    KV_TRY(conn.exec(piece));
  }
  return Ok{};
}

}  // namespace kv::db
