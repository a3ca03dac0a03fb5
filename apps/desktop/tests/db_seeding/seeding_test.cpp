// Start-up seeding and repairs over a real database file: duplicate units, layer costs,
// orphaned movements, a second start that changes nothing, and the mark of sound data that
// spares later starts the repairs.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/catalogue/unit_merge.hpp"
#include "core/db/transaction.hpp"
#include "core/startup/repairs.hpp"
#include "core/startup/seeding.hpp"
#include "support/shop_db.hpp"

namespace {

using kvtest::ShopDb;
using Rows = std::vector<std::string>;

// A cashier, so the first-administrator step has nothing to do, and no sample catalogue.
void lay_base(ShopDb& db) {
  db.exec(
      "INSERT INTO users (id, username, password_hash, name, role) "
      "VALUES ('u1', 'kasir1', 'x', 'Kasir', 'kasir')");
  // Sample products would add rows of their own to the tables the tests compare whole. The last
  // test sets this back to 0 to get them.
  db.exec("UPDATE app_settings SET skip_sample_products = 1 WHERE id = 1");
}

// Gula has its base unit "Pcs" plus "PCS" (stored first, on a sale and a purchase line) and
// "pcs " (default sale unit with a price, on a sale, a parked and a return line); Teh's own
// "pcs" must not be touched.
void lay_duplicate_units(ShopDb& db) {
  // Call lay_base first, because the sales and purchases below name its user 'u1'. Rows go in
  // parents first, so that each reference has its target when it is inserted.
  db.exec(
      "INSERT INTO products (id, name, product_type) VALUES ('p1', 'Gula', 'barang'), "
      "('p2', 'Teh', 'barang')");
  // 'u-upper' comes first so that storing order alone would pick the wrong unit to keep. 'u-space'
  // holds a price and the default sale flag that the base unit lacks, which shows whether a merge
  // copies them over. 'Kg' shares no name and has to survive.
  db.exec(
      "INSERT INTO product_units (id, product_id, unit_name, is_base, is_default_sale, "
      "price_sell) VALUES ('u-upper', 'p1', 'PCS', 0, 0, NULL), "
      "('u-base', 'p1', 'Pcs', 1, 0, NULL), ('u-space', 'p1', 'pcs ', 0, 1, 1500), "
      "('u-kg', 'p1', 'Kg', 0, 0, 9000), ('u2-pcs', 'p2', 'pcs', 1, 1, 3000)");
  db.exec(
      "INSERT INTO sales (id, invoice_no, payment_method, created_by) "
      "VALUES ('s1', 'JL-1', 'tunai', 'u1')");
  db.exec(
      "INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name, "
      "product_type, qty, qty_base, unit_price, subtotal) VALUES "
      "('si1', 's1', 'p1', 'u-upper', 'Gula', 'PCS', 'barang', 2, 2, 1000, 2000), "
      "('si2', 's1', 'p1', 'u-space', 'Gula', 'pcs ', 'barang', 3, 3, 1000, 3000), "
      "('si3', 's1', 'p2', 'u2-pcs', 'Teh', 'pcs', 'barang', 1, 1, 3000, 3000)");
  db.exec("INSERT INTO pending_sales (id, parked_by) VALUES ('ps1', 'u1')");
  db.exec(
      "INSERT INTO pending_sale_items (id, pending_sale_id, product_id, unit_id, "
      "product_name, unit_name, product_type, qty, qty_base, unit_price, subtotal) VALUES "
      "('pi1', 'ps1', 'p1', 'u-space', 'Gula', 'pcs ', 'barang', 4, 4, 1000, 4000)");
  db.exec("INSERT INTO suppliers (id, name) VALUES ('sup1', 'Toko Grosir')");
  db.exec(
      "INSERT INTO purchases (id, invoice_no, supplier_id, payment_method, created_by) "
      "VALUES ('pu1', 'BL-1', 'sup1', 'tunai', 'u1')");
  db.exec(
      "INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, "
      "unit_name, qty, qty_base, unit_cost, subtotal) VALUES "
      "('pit1', 'pu1', 'p1', 'u-upper', 'Gula', 'PCS', 5, 5, 800, 4000)");
  db.exec(
      "INSERT INTO sale_returns (id, return_no, sale_id, created_by) "
      "VALUES ('sr1', 'RT-1', 's1', 'u1')");
  db.exec(
      "INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, "
      "product_name, unit_id, unit_name, product_type, qty, qty_base, unit_price, subtotal) "
      "VALUES ('sri1', 'sr1', 'si2', 'p1', 'Gula', 'u-space', 'pcs ', 'barang', 1, 1, "
      "1000, 1000)");
}

// One purchase layer whose line says 120000 / 24 = 5000 while the layer holds 6000, with cost
// records of every kind on it; layers whose line has no quantity or is gone; an opening layer.
void lay_cost_records(ShopDb& db) {
  // These rows name products, units and documents that do not exist, so they need the unchecked
  // call. The quantities on L1 agree with its records: 24 bought - 3 sold + 2 returned by the
  // buyer - 1 sent back - 4 used - 1 corrected = 17 left. 'L-open' names the same line as L1 but
  // is no purchase layer, so a repair that matched on source_id alone would wrongly reprice it.
  // 'pit-zero' would make the division one by zero.
  db.exec_unchecked(
      "INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, "
      "unit_name, qty, qty_base, unit_cost, subtotal) VALUES "
      "('pit-a', 'pu-x', 'px', 'ux', 'X', 'pcs', 24, 24, 6000, 120000), "
      "('pit-zero', 'pu-x', 'px', 'ux', 'X', 'pcs', 0, 0, 0, 100);"
      "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
      "qty_initial, qty_remaining) VALUES "
      "('L1', 'px', 'purchase', 'pit-a', 6000, 24, 17), "
      "('L-zero', 'px', 'purchase', 'pit-zero', 700, 1, 1), "
      "('L-gone', 'px', 'purchase', 'pit-deleted', 800, 1, 1), "
      "('L-open', 'px', 'opening', 'pit-a', 900, 5, 5);"
      "INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, "
      "subtotal_cost) VALUES ('c1', 'six', 'L1', 3, 6000, 18000), "
      "('c-open', 'six', 'L-open', 2, 1, 2), ('c-nolayer', 'six', 'L-missing', 1, 7, 7);"
      "INSERT INTO sale_return_item_costs (id, sale_return_item_id, layer_id, qty_base, "
      "unit_cost, subtotal_cost) VALUES ('r1', 'srix', 'L1', 2, 6000, 12000);"
      "INSERT INTO purchase_return_item_costs (id, purchase_return_item_id, layer_id, qty_base, "
      "unit_cost, subtotal_cost) VALUES ('q1', 'prix', 'L1', 1, 6000, 6000);"
      "INSERT INTO stock_usage_costs (id, stock_usage_id, layer_id, qty_base, unit_cost, "
      "subtotal_cost) VALUES ('k1', 'sux', 'L1', 4, 6000, 24000);"
      "INSERT INTO stock_adjustment_costs (id, stock_adjustment_id, layer_id, qty_base, "
      "unit_cost, subtotal_cost) VALUES ('a1', 'sax', 'L1', 1, 6000, 6000)");
}

// Movements naming live, deleted and no documents; the last column says whether start-up must
// keep the row.
struct MovementCase {
  const char* id;
  const char* type;
  // Names a sale, a purchase or some other document; the type alone does not tell which.
  const char* reference;  // null: no reference
  const char* note;       // null: no note
  bool kept;
};

// Type and reference are not enough to find an orphan. "m-cancel-sale-gone" and "m-sale-return"
// are both 'return' rows on 's-gone', and only the note marks the first as a cancelled sale.
// Likewise "m-undo-sale-return" is a 'sale' row whose reference is no sale at all. Where the note
// leaves a return's document open, as in "m-return-no-note", the row is kept.
constexpr MovementCase kMovements[] = {
    {"m-sale-gone", "sale", "s-gone", "Penjualan", false},
    {"m-sale-noref", "sale", nullptr, "Penjualan", true},
    {"m-sale-live", "sale", "s-live", "Penjualan", true},
    {"m-cancel-sale-gone", "return", "s-gone", "Penjualan dibatalkan", false},
    {"m-cancel-sale-live", "return", "s-live", "Penjualan dibatalkan", true},
    {"m-sale-return", "return", "s-gone", "Retur penjualan", true},
    {"m-return-no-note", "return", "s-gone", nullptr, true},
    {"m-undo-sale-return", "sale", "sr-gone", "Batalkan retur penjualan", true},
    {"m-purchase-gone", "purchase", "pu-gone", "Pembelian", false},
    {"m-purchase-noref", "purchase", nullptr, nullptr, true},
    {"m-purchase-live", "purchase", "pu-live", "Pembelian", true},
    {"m-cancel-purchase-gone", "return", "pu-gone", "Pembelian dibatalkan", false},
    {"m-undo-purchase-return", "purchase", "pr-gone", "Batalkan retur pembelian", true},
    {"m-adjustment", "adjustment", "sa-gone", "Koreksi", true},
    {"m-usage", "usage", "su-gone", nullptr, true},
};

void lay_movements(ShopDb& db) {
  // The two live documents themselves name a user and a supplier that do not exist, hence the
  // unchecked call.
  db.exec_unchecked(
      "INSERT INTO sales (id, invoice_no, payment_method, created_by) "
      "VALUES ('s-live', 'JL-LIVE', 'tunai', 'ux');"
      "INSERT INTO purchases (id, invoice_no, supplier_id, payment_method, created_by) "
      "VALUES ('pu-live', 'BL-LIVE', 'supx', 'tunai', 'ux')");
  for (const auto& m : kMovements) {
    auto conn = db.pool().acquire();
    ASSERT_TRUE(conn);
    // SQLite keeps this setting per connection, so the insert below must run on the same one.
    ASSERT_TRUE(conn->get().exec("PRAGMA foreign_keys = OFF"));
    // A null pointer is turned into an empty optional so that the column gets NULL. Building a
    // std::string from a null pointer would be undefined behaviour.
    auto done = conn->get().execute(
        "INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, "
        "note) VALUES (?, 'px', 1, ?, ?, ?)",
        m.id, m.type, m.reference ? std::optional<std::string>(m.reference) : std::nullopt,
        m.note ? std::optional<std::string>(m.note) : std::nullopt);
    // The checks go back on before the insert's result is looked at. A failed insert would
    // otherwise leave the function early and give the pool a connection with foreign keys off.
    ASSERT_TRUE(conn->get().exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(done) << done.error().message;
  }
}

// ASSERT_TRUE can only be used in a function returning void, and a failure leaves this helper
// alone: the calling test goes on with its next line.
void start(ShopDb& db) {
  auto done = kv::startup::seed_and_repair(db.pool());
  ASSERT_TRUE(done) << done.error().message;
}

// Gula's three units share one name once outer spaces and ASCII case are ignored, and 'u-base'
// wins by its base flag. So 'si1' and 'si2' both move to it, while 'si3' keeps Teh's unit because
// names are compared within one product.
TEST(StartupRepairs, DuplicateUnitsFoldIntoTheBaseUnitOnEveryLine) {
  ShopDb db;
  lay_base(db);
  lay_duplicate_units(db);
  start(db);

  EXPECT_EQ(db.rows("SELECT id, unit_name FROM product_units ORDER BY id"),
            (Rows{"u-base|Pcs", "u-kg|Kg", "u2-pcs|pcs"}));
  // Lines point at the kept unit and keep their copied names and quantities.
  EXPECT_EQ(db.rows("SELECT id, unit_id, unit_name, qty FROM sale_items ORDER BY id"),
            (Rows{"si1|u-base|PCS|2.0", "si2|u-base|pcs |3.0", "si3|u2-pcs|pcs|1.0"}));
  EXPECT_EQ(db.one("SELECT unit_id FROM pending_sale_items"), "u-base");
  EXPECT_EQ(db.one("SELECT unit_id FROM purchase_items"), "u-base");
  // Return lines carry no reference and keep naming the removed unit.
  EXPECT_EQ(db.one("SELECT unit_id FROM sale_return_items"), "u-space");
  // The kept unit is not changed by what the removed ones held.
  EXPECT_EQ(db.one("SELECT is_base, is_default_sale, price_sell FROM product_units "
                   "WHERE id = 'u-base'"),
            "1|0|<null>");
}

// The other tests call the seeding function directly; this one proves that a real server start
// reaches it. One sign of each repair is enough here.
TEST(StartupRepairs, TheServerStartRunsTheRepairs) {
  ShopDb db;
  lay_base(db);
  lay_duplicate_units(db);
  lay_movements(db);
  kvtest::Server server(db.dir());
  EXPECT_EQ(db.rows("SELECT DISTINCT unit_id FROM purchase_items"), (Rows{"u-base"}));
  // Of Gula's four units, 'u-base' and 'u-kg' are left.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM product_units WHERE product_id = 'p1'"), "2");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM stock_movements WHERE id = 'm-sale-gone'"), "0");
}

// The trigger lets the merge get as far as deleting a unit and then aborts it. Lines already moved
// to 'u-base' must return to their old units, so the moves and the delete have to share one
// transaction.
TEST(StartupRepairs, AFailedMergeLeavesEveryLineWhereItWas) {
  ShopDb db;
  lay_base(db);
  lay_duplicate_units(db);
  db.exec(
      "CREATE TRIGGER refuse_unit_delete BEFORE DELETE ON product_units "
      "BEGIN SELECT RAISE(ABORT, 'unit delete refused'); END");

  // Called directly, because start() would count the expected error as a test failure.
  auto done = kv::startup::seed_and_repair(db.pool());
  ASSERT_FALSE(done);
  // The database's own words have to reach the caller.
  EXPECT_NE(done.error().message.find("unit delete refused"), std::string::npos);
  EXPECT_EQ(db.rows("SELECT unit_id FROM sale_items ORDER BY id"),
            (Rows{"u-upper", "u-space", "u2-pcs"}));
  EXPECT_EQ(db.one("SELECT unit_id FROM purchase_items"), "u-upper");
}

struct UnitRow {
  const char* id;
  const char* name;
  int is_base;
  int is_default_sale;
  // An empty value is stored as NULL, meaning no price. 0.0 is a price like any other.
  std::optional<double> price_sell;
};

struct KeepCase {
  const char* what;
  std::vector<UnitRow> units;  // in storing order
  // Counts deleted units, not groups of duplicates: three units of one name give 2.
  std::int64_t removed;
  Rows left;  // ids, ascending
};

// The kept unit is chosen by base flag, then default sale flag, then having a sell price, then
// storing order. The amount of the price plays no part: 500 stored first beats 700 stored later.
// Names match after trimming spaces and folding ASCII letters, so "dus  " equals "DUS", while a
// tab or an accented capital keeps two names apart.
TEST(UnitMerge, KeepOrderAndNameKey) {
  const std::vector<KeepCase> cases = {
      {"base beats a unit stored earlier",
       {{"a", "Dus", 0, 0, 500.0}, {"b", "DUS", 1, 0, std::nullopt}},
       1,
       {"b"}},
      {"default sale beats a plain unit",
       {{"a", "dus", 0, 0, 500.0}, {"b", "dus  ", 0, 1, std::nullopt}},
       1,
       {"b"}},
      {"a sell price of 0 beats none",
       {{"a", "Dus", 0, 0, std::nullopt}, {"b", " dus", 0, 0, 0.0}},
       1,
       {"b"}},
      {"a tie goes to the unit stored first",
       {{"a", "Dus", 0, 0, 500.0}, {"b", "dus", 0, 0, 700.0}},
       1,
       {"a"}},
      {"base beats default sale", {{"a", "Dus", 0, 1, 500.0}, {"b", "dus", 1, 0, 1.0}}, 1, {"b"}},
      {"three of one name",
       {{"a", "Pcs", 1, 1, 1.0}, {"b", "PCS", 0, 0, 1.0}, {"c", "pcs ", 0, 0, 1.0}},
       2,
       {"a"}},
      {"a tab is not a space", {{"a", "dus", 1, 1, 1.0}, {"b", "dus\t", 0, 0, 1.0}}, 0, {"a", "b"}},
      {"non-ASCII case is not folded",
       {{"a", "Kotak \xC3\x89", 1, 1, 1.0}, {"b", "kotak \xC3\xA9", 0, 0, 1.0}},
       0,
       {"a", "b"}},
      {"distinct names", {{"a", "Pcs", 1, 1, 1.0}, {"b", "Kg", 0, 0, 1.0}}, 0, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case lets the ids 'a' and 'b' be used again.
    ShopDb db;
    db.exec(
        "INSERT INTO products (id, name, product_type) VALUES ('p1', 'Barang', 'barang'), "
        "('p2', 'Lain', 'barang')");
    // One insert per unit, in list order, makes the list order the storing order that settles
    // ties.
    for (const auto& u : c.units) {
      db.exec(
          "INSERT INTO product_units (id, product_id, unit_name, is_base, is_default_sale, "
          "price_sell) VALUES (?, 'p1', ?, ?, ?, ?)",
          u.id, u.name, u.is_base, u.is_default_sale, u.price_sell);
    }
    // The same names on another product are never its duplicates.
    db.exec("INSERT INTO product_units (id, product_id, unit_name) VALUES ('z', 'p2', 'dus')");

    {
      // The inner block ends the transaction and gives the connection back before the results are
      // read through the database helper.
      auto conn = db.pool().acquire();
      ASSERT_TRUE(conn);
      auto tx = kv::db::Transaction::begin(conn->get());
      ASSERT_TRUE(tx);
      auto removed = kv::catalogue::merge_duplicate_units(tx->conn(), "p1");
      ASSERT_TRUE(removed) << removed.error().message;
      // The count is checked apart from the remaining rows, since callers get it as the result.
      EXPECT_EQ(*removed, c.removed);
      ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(db.rows("SELECT id FROM product_units WHERE product_id = 'p1' ORDER BY id"), c.left);
    // Several cases also use the name "dus", so a merge that ignored the product would fold this
    // unit in.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM product_units WHERE product_id = 'p2'"), "1");
  }
}

// A product without units is a success with 0, not an error.
TEST(UnitMerge, UnknownProductRemovesNothing) {
  ShopDb db;
  auto conn = db.pool().acquire();
  ASSERT_TRUE(conn);
  auto removed = kv::catalogue::merge_duplicate_units(conn->get(), "no-such-product");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0);
}

// L1 becomes 120000 / 24 = 5000, and its records are worked out again from their own quantities:
// sale 3 x 5000 = 15000, sale return 2 x 5000 = 10000, purchase return 1 x 5000 = 5000.
TEST(StartupRepairs, PurchaseLayerCostsAndTheirCostRecordsFollowTheLine) {
  ShopDb db;
  lay_base(db);
  lay_cost_records(db);
  start(db);

  // Only L1 changes, and only in its cost. The layers without a usable purchase line keep the cost
  // they had, and the opening layer is never compared with a line.
  EXPECT_EQ(db.rows("SELECT id, unit_cost, qty_initial, qty_remaining FROM inventory_layers "
                    "ORDER BY id"),
            (Rows{"L-gone|800.0|1.0|1.0", "L-open|900.0|5.0|5.0", "L-zero|700.0|1.0|1.0",
                  "L1|5000.0|24.0|17.0"}));
  // Sale costs follow their layer whatever its source: 'c-open' is put right to 2 x 900 = 1800
  // although its layer did not change. 'c-nolayer' has no layer to follow and keeps its 7.
  EXPECT_EQ(db.rows("SELECT id, unit_cost, subtotal_cost FROM sale_item_costs ORDER BY id"),
            (Rows{"c-nolayer|7.0|7.0", "c-open|900.0|1800.0", "c1|5000.0|15000.0"}));
  EXPECT_EQ(db.one("SELECT unit_cost, subtotal_cost FROM sale_return_item_costs"),
            "5000.0|10000.0");
  EXPECT_EQ(db.one("SELECT unit_cost, subtotal_cost FROM purchase_return_item_costs"),
            "5000.0|5000.0");
  // Usage and correction records keep the cost they were booked at.
  EXPECT_EQ(db.one("SELECT unit_cost, subtotal_cost FROM stock_usage_costs"), "6000.0|24000.0");
  EXPECT_EQ(db.one("SELECT unit_cost, subtotal_cost FROM stock_adjustment_costs"), "6000.0|6000.0");
}

TEST(StartupRepairs, OnlyMovementsOfDeletedSalesAndPurchasesGo) {
  ShopDb db;
  lay_base(db);
  lay_movements(db);
  start(db);

  // The expected ids come from the table itself, so a new case there needs nothing more than its
  // own flag.
  Rows expected;
  for (const auto& m : kMovements) {
    if (m.kept) expected.push_back(m.id);
  }
  // The table is ordered by topic, while the query returns ids in text order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(db.rows("SELECT id FROM stock_movements ORDER BY id"), expected);
}

// All three sets of faulty data are laid at once, so the first start has every kind of repair to
// do. Comparing whole dumps also catches changes in tables no other test reads.
TEST(StartupRepairs, ASecondStartChangesNothing) {
  ShopDb db;
  lay_base(db);
  lay_duplicate_units(db);
  lay_cost_records(db);
  lay_movements(db);
  start(db);
  auto after_first = db.dump();
  start(db);
  EXPECT_EQ(db.dump(), after_first);
}

// A start over data a full run found sound reads no cost record or movement and writes nothing:
// a wrong cost laid afterwards stays until the mark goes (as a restore's file has none).
TEST(StartupRepairs, SoundDataIsRepairedAgainOnlyOnceItsMarkIsGone) {
  ShopDb db;
  lay_base(db);
  lay_cost_records(db);
  // This run both corrects L1 and leaves the mark, so one start is enough even when it had
  // something to repair.
  start(db);
  const std::string layer = "SELECT unit_cost FROM inventory_layers WHERE id = 'L1'";
  ASSERT_EQ(db.one(layer), "5000.0");
  db.exec("UPDATE inventory_layers SET unit_cost = 6000 WHERE id = 'L1'");

  // data_version changes on a connection only when a different connection commits, and its values
  // can be compared only within one connection. The watcher is therefore held across the start,
  // which also forces the start onto another connection.
  auto watcher = db.pool().acquire();
  ASSERT_TRUE(watcher);
  auto version = [&] { return watcher->get().query_int("PRAGMA data_version").value(); };
  const auto before = version();
  start(db);
  EXPECT_EQ(version(), before);  // nothing written
  // The wrong cost surviving is the proof that the repairs were skipped, not merely that they
  // found nothing.
  EXPECT_EQ(db.one(layer), "6000.0");

  // With the mark gone the same wrong cost is found and corrected again.
  db.exec(kv::startup::kForgetSoundDataSql);
  start(db);
  EXPECT_EQ(db.one(layer), "5000.0");
}

// The copy is made after the first file was found sound and then given a wrong cost. It must be
// repaired all the same, so the mark may not hold for a file other than the one it was set in.
TEST(StartupRepairs, ADatabaseFileInPlaceOfAnotherIsRepairedOnce) {
  ShopDb db;
  lay_base(db);
  lay_cost_records(db);
  start(db);
  db.exec("UPDATE inventory_layers SET unit_cost = 6000 WHERE id = 'L1'");
  kvtest::TempDir other;
  const auto copy = other.path() / "kelvarind.db";
  // VACUUM INTO writes the whole database to a new file, including what has not yet left the
  // write-ahead log, which copying the file alone could miss.
  db.exec("VACUUM INTO '" + copy.string() + "'");

  auto pool = kv::db::Pool::open(copy.string());
  ASSERT_TRUE(pool);
  // The first star opens the result, the second the pointer to the pool inside it.
  ASSERT_TRUE(kv::startup::seed_and_repair(**pool));
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->get().query_int("SELECT unit_cost FROM inventory_layers WHERE id = 'L1'").value(),
            5000);
  // After its own repair the copy counts as sound in its turn, so its next start is spared the
  // work.
  auto sound = kv::startup::data_known_sound(conn->get());
  ASSERT_TRUE(sound);
  EXPECT_TRUE(*sound);
}

// Samples seeded into a shop whose products were all deleted are sellable at once.
TEST(StartupRepairs, SamplesSeededOverSoundDataGetTheirOpeningLayers) {
  ShopDb db;
  lay_base(db);
  // With no products yet, this start finds nothing wrong and marks the data as sound.
  start(db);
  // Sample products are allowed from here on, so the next start adds stock to data already marked.
  db.exec("UPDATE app_settings SET skip_sample_products = 0 WHERE id = 1");
  start(db);
  // Guards the check below, which would pass without proving anything if no stocked sample had
  // been added.
  EXPECT_NE(db.one("SELECT COUNT(*) FROM products WHERE product_type = 'barang' "
                   "AND stock_base > 0"),
            "0");
  // Counts goods that show stock but have no layer to take it from. A start that trusted the old
  // mark after seeding would leave such rows.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM products p WHERE product_type = 'barang' "
                   "AND stock_base > 0 AND NOT EXISTS "
                   "(SELECT 1 FROM inventory_layers l WHERE l.product_id = p.id)"),
            "0");
}

}  // namespace
