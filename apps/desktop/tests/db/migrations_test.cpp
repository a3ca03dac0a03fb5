// Older databases are brought up to the current layout at start, and the data back-fills do
// their work once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue/product_codes.hpp"
#include "support/db.hpp"
#include "support/schema.hpp"
#include "support/server.hpp"

namespace {

using kvtest::Row;
using Rows = std::vector<Row>;

// Starts the program on the folder; the fixtures are in client mode, so it ends once the
// database is ready.
kvtest::StartResult start_once(const kvtest::TempDir& dir) {
  // The function returns a value, so it can only use EXPECT: a failed start is reported with the
  // program's error output, yet the calling test goes on and its later checks may fail as a
  // consequence.
  auto result = kvtest::run_server_to_exit(dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result;
}

// Lists the names in table order, which callers rely on when they take the last one as the column
// added last. The table name is pasted into the SQL, so pass plain literals. An unknown table
// gives an empty list, on which back() must not be called.
std::vector<std::string> column_names(kvtest::Db& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row : db.rows("SELECT name FROM pragma_table_info('" + table + "')")) {
    out.push_back(*row[0]);
  }
  return out;
}

// The layout of an early version: no price columns on units, no receipt or code settings, no
// category switch, no sale tax, stock corrections without their cost columns, and none of the
// later tables.
constexpr const char* kOlderLayout = R"SQL(
CREATE TABLE app_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  deploy_mode TEXT NOT NULL DEFAULT 'standalone',
  bind_host TEXT NOT NULL DEFAULT '127.0.0.1',
  port INTEGER NOT NULL DEFAULT 4789,
  server_url TEXT,
  store_name TEXT NOT NULL DEFAULT 'Kelvarind',
  store_address TEXT DEFAULT '',
  tax_rate REAL NOT NULL DEFAULT 0,
  setup_complete INTEGER NOT NULL DEFAULT 0,
  max_pending INTEGER NOT NULL DEFAULT 20);
INSERT INTO app_settings (id, deploy_mode, store_name, setup_complete) VALUES (1, 'client', 'Toko Lama', 1);
CREATE TABLE users (
  id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'manager', 'kasir', 'pembelian')),
  is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO users (id, username, password_hash, name, role) VALUES ('u1', 'pemilik', 'x', 'Pemilik', 'owner');
CREATE TABLE categories (
  id TEXT PRIMARY KEY, name TEXT NOT NULL,
  for_type TEXT NOT NULL DEFAULT 'both' CHECK (for_type IN ('barang', 'jasa', 'both')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO categories (id, name) VALUES ('c1', 'Umum');
CREATE TABLE products (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, sku TEXT,
  product_type TEXT NOT NULL CHECK (product_type IN ('barang', 'jasa')),
  base_unit_name TEXT, price_buy_base REAL, price_sell REAL DEFAULT 0, stock_base REAL,
  min_stock_base REAL, category_id TEXT REFERENCES categories(id),
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell, stock_base, category_id)
  VALUES ('p1', 'Gula 1 kg', 'BRG-00003', 'barang', 'pcs', 4500, 7000, 12, 'c1');
CREATE TABLE product_units (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  unit_name TEXT NOT NULL, conversion_factor REAL NOT NULL DEFAULT 1, barcode TEXT,
  is_base INTEGER NOT NULL DEFAULT 0, is_default_sale INTEGER NOT NULL DEFAULT 0);
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, is_base, is_default_sale)
  VALUES ('pu1', 'p1', 'pcs', 1, 1, 1), ('pu2', 'p1', 'dus', 24, 0, 0);
CREATE TABLE sales (
  id TEXT PRIMARY KEY, invoice_no TEXT NOT NULL UNIQUE, customer_id TEXT, shift_id TEXT,
  subtotal REAL NOT NULL DEFAULT 0, discount REAL NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0,
  payment_method TEXT NOT NULL, payment_status TEXT NOT NULL DEFAULT 'paid',
  paid_amount REAL NOT NULL DEFAULT 0, change_amount REAL NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO sales (id, invoice_no, total, payment_method, created_by) VALUES ('s1', 'JL-20240101000000', 7000, 'tunai', 'u1');
CREATE TABLE stock_adjustments (
  id TEXT PRIMARY KEY, product_id TEXT NOT NULL REFERENCES products(id),
  qty_before REAL NOT NULL, qty_after REAL NOT NULL, qty_delta REAL NOT NULL,
  reason TEXT NOT NULL, note TEXT, unit_cost REAL,
  created_by TEXT NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')));
INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason, created_by)
  VALUES ('a1', 'p1', 10, 12, 2, 'hitung ulang', 'u1');
)SQL";

// The fixture holds one row in each of its tables, so a migration that rebuilt or emptied a table
// would show up in the row checks below, not only in the column checks.
TEST(Migrations, BringAnOlderLayoutUpToDateAndKeepItsRows) {
  kvtest::TempDir dir;
  // The handle is a temporary: it is gone at the end of this statement, before the program opens
  // the same database.
  kvtest::Db::in(dir.path()).exec(kOlderLayout);
  start_once(dir);
  auto db = kvtest::Db::in(dir.path());

  // SQLite appends a column added by ALTER TABLE at the end, so the two price columns must follow
  // the seven old ones in this order.
  EXPECT_EQ(
      column_names(db, "product_units"),
      (std::vector<std::string>{"id", "product_id", "unit_name", "conversion_factor", "barcode",
                                "is_base", "is_default_sale", "price_buy", "price_sell"}));
  // Ten columns in the older layout, plus total_cost and expense_id.
  EXPECT_EQ(column_names(db, "stock_adjustments").size(), 12u);
  EXPECT_EQ(column_names(db, "products").back(), "image_path");
  EXPECT_EQ(column_names(db, "categories").back(), "is_active");
  EXPECT_EQ(column_names(db, "sales").back(), "taken_over_from");
  // The older layout has ten settings columns, so eight are new; four of them are read by name
  // further down.
  EXPECT_EQ(column_names(db, "app_settings").size(), 18u);

  // New columns take their defaults on the rows already there.
  EXPECT_EQ(db.rows("SELECT total_cost, expense_id FROM stock_adjustments"),
            (Rows{{"0.0", std::nullopt}}));
  // Cells are compared as text: an INTEGER column reads back as "1", a REAL one as "0.0".
  EXPECT_EQ(db.rows("SELECT is_active FROM categories"), (Rows{{"1"}}));
  EXPECT_EQ(db.rows("SELECT tax_amount, tax_rate FROM sales"), (Rows{{"0.0", "0.0"}}));
  // The stored settings keep their values and the new ones take defaults, except sku_next_seq: the
  // only product carries BRG-00003, so the next free number is 3 + 1 = 4.
  EXPECT_EQ(db.rows("SELECT store_name, setup_complete, receipt_auto_print, receipt_paper_width, "
                    "receipt_footer_text, sku_next_seq FROM app_settings"),
            (Rows{{"Toko Lama", "1", "1", "80", "Terima kasih atas kunjungan Anda", "4"}}));
  // The base unit took its product's prices in the same start; the other unit did not.
  EXPECT_EQ(db.rows("SELECT id, price_sell, price_buy FROM product_units ORDER BY id"),
            (Rows{{"pu1", "7000.0", "4500.0"}, {"pu2", std::nullopt, std::nullopt}}));
  // The stock that existed before cost layers is costed by an opening layer.
  EXPECT_EQ(
      db.rows("SELECT product_id, source_type, source_id, unit_cost, qty_initial, qty_remaining "
              "FROM inventory_layers"),
      (Rows{{"p1", "opening", std::nullopt, "4500.0", "12.0", "12.0"}}));
  // The older layout has none of these tables, so the start itself must create them. A missing one
  // yields no row, and the empty result counts as false.
  for (const char* table : {"payment_methods", "unit_presets", "expense_categories",
                            "stock_usage_costs", "stock_adjustment_costs", "inventory_layers"}) {
    EXPECT_TRUE(
        db.scalar(std::string("SELECT name FROM sqlite_master WHERE name = '") + table + "'"))
        << table;
  }
  // The older layout has no payment methods at all, so these nine rows are filled in by the start.
  EXPECT_EQ(db.count("payment_methods"), 9);
}

TEST(Migrations, AnErrorOtherThanAnExistingColumnStopsTheStart) {
  kvtest::TempDir dir;
  // An older database where `categories` is a view: adding the category switch to it fails
  // with an error that is not "duplicate column".
  kvtest::Db::in(dir.path()).exec("CREATE VIEW categories AS SELECT 'c1' AS id, 'Umum' AS name");
  // Called directly rather than through start_once, which expects exit code 0.
  auto result = kvtest::run_server_to_exit(dir.path());
  EXPECT_NE(result.exit_code, 0);
  // rfind with position 0 can only match at the very beginning, so a result of 0 means the error
  // output starts with this text.
  EXPECT_EQ(
      result.err.rfind("Failed to init database: error returned from database: (code: 1) ", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find("view"), std::string::npos) << result.err;
  // The failure must come before the program serves: it may not have announced that it listens.
  EXPECT_EQ(result.out.find("listening"), std::string::npos);
}

TEST(Backfills, BaseUnitPricesComeFromTheProductOnlyWhileUnset) {
  kvtest::TempDir dir;
  kvtest::make_current_layout(dir.path());
  // The sale price decides whether a base unit is unset. For 'unset' it is NULL, so both prices
  // are taken from the product and even the stored purchase price of 5000 gives way to 4500. For
  // 'zero' a sale price of 0 counts as set, so 0 and 100 both stay. 'other' is not a base unit and
  // stays empty. 'noprice' copies the product's NULL sale price along with its purchase price of
  // 300.
  kvtest::Db::in(dir.path()).exec(R"SQL(
    INSERT INTO products (id, name, product_type, price_buy_base, price_sell) VALUES
      ('unset', 'A', 'barang', 4500, 7000), ('zero', 'B', 'barang', 4500, 7000),
      ('other', 'C', 'barang', 4500, 7000), ('noprice', 'D', 'barang', 300, NULL);
    INSERT INTO product_units (id, product_id, unit_name, price_buy, price_sell, is_base) VALUES
      ('unset', 'unset', 'pcs', 5000, NULL, 1),
      ('zero', 'zero', 'pcs', 100, 0, 1),
      ('other', 'other', 'dus', NULL, NULL, 0),
      ('noprice', 'noprice', 'pcs', NULL, NULL, 1);
  )SQL");
  start_once(dir);
  auto db = kvtest::Db::in(dir.path());
  // Ordering by rowid returns the units in the order they were inserted above.
  EXPECT_EQ(db.rows("SELECT id, price_sell, price_buy FROM product_units ORDER BY rowid"),
            (Rows{{"unset", "7000.0", "4500.0"},
                  {"zero", "0.0", "100.0"},
                  {"other", std::nullopt, std::nullopt},
                  {"noprice", std::nullopt, "300.0"}}));
}

// A sale stored before its tax rate was kept takes the rate its own figures give: none without
// tax, the settings' rate where it gives the stored tax, else the tax against the taxable
// amount. A rate already kept stays.
TEST(Backfills, SalesTakeTheTaxRateTheirFiguresGive) {
  kvtest::TempDir dir;
  kvtest::make_current_layout(dir.path());
  // With the settings' rate at 11, 'settings' fits: (2000 - 100) * 11 % = 209. 'own' does not, as
  // 11 % of 2000 is 220 and not 210, so its rate becomes 210 / 2000 = 10.5 %. The settings' rate
  // is used although tax is switched off now, since the sale may date from when it was on.
  // 'nothing_taxable' has a taxable amount of 0 and must not lead to a division by it.
  kvtest::Db::in(dir.path()).exec(R"SQL(
    UPDATE app_settings SET tax_rate = 11, tax_enabled = 0;
    INSERT INTO users (id, username, password_hash, name, role) VALUES ('u', 'u', 'x', 'U', 'owner');
    INSERT INTO sales (id, invoice_no, subtotal, discount, tax_amount, total, payment_method,
                       created_by, tax_rate) VALUES
      ('none', 'JL-1', 2000, 0, 0, 2000, 'tunai', 'u', NULL),
      ('settings', 'JL-2', 2000, 100, 209, 2109, 'tunai', 'u', NULL),
      ('own', 'JL-3', 2000, 0, 210, 2210, 'tunai', 'u', NULL),
      ('nothing_taxable', 'JL-4', 1000, 1000, 0, 0, 'tunai', 'u', NULL),
      ('kept', 'JL-5', 2000, 0, 240, 2240, 'tunai', 'u', 12);
    DELETE FROM data_checks;
  )SQL");
  start_once(dir);
  auto db = kvtest::Db::in(dir.path());
  EXPECT_EQ(db.rows("SELECT id, tax_rate FROM sales ORDER BY rowid"),
            (Rows{{"none", "0.0"},
                  {"settings", "11.0"},
                  {"own", "10.5"},
                  {"nothing_taxable", "0.0"},
                  {"kept", "12.0"}}));
}

TEST(Backfills, CodeCounterStaysAheadOfAutomaticCodesOnly) {
  // Only the first two count, so the highest number is 12. Had the lower-case code counted, the
  // counter would become 51; had the three-digit one, 124.
  const std::vector<const char*> mixed = {"BRG-00007", "BRG-00012", "BRG-123",
                                          "brg-00050", "BRG-0001A", nullptr};
  struct Case {
    const char* name;
    std::vector<const char*> codes;
    int counter;
    std::string expected;
  };
  // The counter holds the next number to give out, one past the highest code: 12 gives 13, while
  // 40 is already ahead and stays. After BRG-99999 it becomes 100000, although that number no
  // longer fits the five digits of an automatic code.
  const Case cases[] = {
      {"raised past the highest code", mixed, 5, "13"},
      {"never lowered", mixed, 40, "40"},
      {"no codes", {}, 1, "1"},
      {"highest possible code", {"BRG-99999", "BRG-00000"}, 1, "100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    kvtest::make_current_layout(dir.path());
    auto db = kvtest::Db::in(dir.path());
    db.exec("UPDATE app_settings SET sku_next_seq = " + std::to_string(c.counter));
    int n = 0;
    for (const char* code : c.codes) {
      std::string id = "p";
      id += std::to_string(n);
      // Bound as parameters so that a null code is stored as SQL NULL. Products with an even n are
      // inactive, and BRG-99999 is one of them (n = 0): codes of inactive products must count too,
      // or their numbers would be given out again.
      auto stmt = db.conn().query(
          "INSERT INTO products (id, name, sku, product_type, is_active) VALUES (?, 'x', ?, "
          "'barang', ?)",
          id, code ? std::optional<std::string>(code) : std::nullopt, std::int64_t{n % 2});
      ASSERT_TRUE(stmt && stmt->run());
      ++n;
    }
    start_once(dir);
    EXPECT_EQ(db.scalar("SELECT sku_next_seq FROM app_settings"), c.expected);
  }
}

TEST(Backfills, OpeningLayersCoverStockWithoutAnyLayerOnce) {
  kvtest::TempDir dir;
  kvtest::make_current_layout(dir.path());
  // Only goods with stock above zero and no layer at all get an opening layer. An inactive product
  // still qualifies, and a missing purchase price is costed at 0. 'layered' is left out although
  // nothing remains in its layer: having had one is enough.
  kvtest::Db::in(dir.path()).exec(R"SQL(
    INSERT INTO products (id, name, product_type, price_buy_base, stock_base, is_active) VALUES
      ('twelve', 'a', 'barang', NULL, 12, 1),
      ('inactive', 'b', 'barang', 250, 4, 0),
      ('zero', 'c', 'barang', 100, 0, 1),
      ('negative', 'd', 'barang', 100, -3, 1),
      ('nostock', 'e', 'barang', 100, NULL, 1),
      ('service', 'f', 'jasa', 100, 5, 1),
      ('layered', 'g', 'barang', 100, 8, 1);
    INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, qty_remaining)
      VALUES ('old', 'layered', 'purchase', 90, 8, 0);
  )SQL");
  start_once(dir);
  const char* layers =
      "SELECT product_id, source_type, source_id, unit_cost, qty_initial, qty_remaining "
      "FROM inventory_layers WHERE id <> 'old' ORDER BY product_id";
  Rows expected = {{"inactive", "opening", std::nullopt, "250.0", "4.0", "4.0"},
                   {"twelve", "opening", std::nullopt, "0.0", "12.0", "12.0"}};
  auto db = kvtest::Db::in(dir.path());
  EXPECT_EQ(db.rows(layers), expected);
  for (const auto& row : db.rows("SELECT id FROM inventory_layers WHERE id <> 'old'")) {
    EXPECT_TRUE(kvtest::is_uuid_v4(*row[0])) << *row[0];
  }
  // The opening layer only puts a cost on stock already counted, so the stock stays at 12 and no
  // movement is recorded.
  EXPECT_EQ(db.scalar("SELECT stock_base FROM products WHERE id = 'twelve'"), "12.0");
  EXPECT_EQ(db.count("stock_movements"), 0);

  // After the first start both products have a layer, so a second start must add nothing.
  start_once(dir);
  EXPECT_EQ(db.rows(layers), expected);
}

TEST(ProductCodes, OnlyCapitalPrefixDashAndFiveDigitsCount) {
  struct Case {
    const char* code;
    std::optional<std::int64_t> number;
  };
  // An empty number means the code is not automatic, which differs from BRG-00000, a valid code
  // with number 0. "BRG-+0042" has five characters after the dash, and a number parser that takes
  // a sign would read it as 42.
  const Case cases[] = {
      {"BRG-00042", 42}, {"BRG-00000", 0},   {"BRG-99999", 99999}, {"brg-00042", {}},
      {"Brg-00042", {}}, {"BRG-0042", {}},   {"BRG-000042", {}},   {"BRG-0004A", {}},
      {"BRG_00042", {}}, {"XBRG-00042", {}}, {"BRG-00042 ", {}},   {" BRG-00042", {}},
      {"BRG-+0042", {}}, {"", {}},           {"BRG-", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::catalogue::is_auto_sku(c.code), c.number) << '"' << c.code << '"';
  }
  std::vector<std::optional<std::string>> codes = {"BRG-00007", std::nullopt, "BRG-00012",
                                                   "brg-00050", "BRG-123"};
  // The second argument is a floor: the result is the larger of it and the highest automatic
  // number, and the floor itself when there are no codes. It is the highest number in use, not the
  // next one.
  EXPECT_EQ(kv::catalogue::max_auto_sku_number(codes, 0), 12);
  EXPECT_EQ(kv::catalogue::max_auto_sku_number(codes, 40), 40);
  EXPECT_EQ(kv::catalogue::max_auto_sku_number({}, 0), 0);
}

}  // namespace
