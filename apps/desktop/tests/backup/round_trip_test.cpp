// The master-data document of GET /backup/export brought back through POST /backup/import, as it
// was or edited as an owner edits the workbook: what is written (every master table's rows and
// stamps) and what the till charges afterwards for one scan of each product.
#include "core/util/number.hpp"
#include "fixture.hpp"

namespace bktest {

namespace {

using kv::json::Value;

std::string text_of(const Value& object, const char* key) {
  const Value* found = object.find(key);
  return found && found->is_string() ? found->as_string() : "";
}

// Four goods: water and rice with one unit each (rice has a tier), oil with a box besides its
// base unit, and coffee whose own price differs from its base unit's (the till sells 15.000).
constexpr const char* kTillShop = R"SQL(
INSERT INTO categories (id, name, for_type) VALUES ('rt-cat', 'Sembako', 'barang');
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
  stock_base, category_id) VALUES
  ('rt-air', 'Air Mineral 600ml', 'AIR-600', 'barang', 'botol', 2000, 3000, 200, 'rt-cat'),
  ('rt-beras', 'Beras Premium', 'BRS-1', 'barang', 'kg', 12000, 15000, 50, 'rt-cat'),
  ('rt-kopi', 'Kopi Bubuk', 'KOP-1', 'barang', 'pcs', 9000, 14000, 30, NULL),
  ('rt-minyak', 'Minyak Goreng', 'MNY-1', 'barang', 'pcs', 12000, 15000, 120, 'rt-cat');
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_buy,
  price_sell, is_base, is_default_sale) VALUES
  ('rt-air-botol', 'rt-air', 'botol', 1, '899990620001', 2000, 3000, 1, 1),
  ('rt-beras-kg', 'rt-beras', 'kg', 1, NULL, 12000, 15000, 1, 1),
  ('rt-kopi-pcs', 'rt-kopi', 'pcs', 1, '899200', 9500, 15000, 1, 1),
  ('rt-minyak-pcs', 'rt-minyak', 'pcs', 1, '899100', 12000, 15000, 1, 1),
  ('rt-minyak-dus', 'rt-minyak', 'dus', 12, '899112', 140000, 170000, 0, 0);
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, label, sort_order)
  VALUES ('rt-tier', 'rt-beras', 10, 14000, 'Grosir', 0);
INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, qty_remaining)
  VALUES ('rt-l1', 'rt-air', 'opening', 2000, 200, 200),
  ('rt-l2', 'rt-beras', 'opening', 12000, 50, 50), ('rt-l3', 'rt-kopi', 'opening', 9000, 30, 30),
  ('rt-l4', 'rt-minyak', 'opening', 12000, 120, 120);
INSERT INTO customers (id, name, credit_limit) VALUES ('rt-cu', 'Bu Ani', 0), ('rt-cu2', 'Pak Budi', 0);
INSERT INTO suppliers (id, name) VALUES ('rt-su', 'CV Segar');
UPDATE products SET updated_at = '2020-01-01 00:00:00';
)SQL";

// The products in the export's order (by name).
enum Product : std::size_t { kAir, kBeras, kKopi, kMinyak };
const char* const kIds[] = {"rt-air", "rt-beras", "rt-kopi", "rt-minyak"};

class RoundTrip : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    db().exec(kTillShop);
  }

  // The export with this shop's products only (the server's sample products left out, which an
  // import then leaves as they are), so that their places are fixed.
  Value exported() {
    auto res = server().get("/backup/export", token());
    EXPECT_EQ(res.status, 200) << res.body;
    Value doc = res.json();
    auto& products = doc["products"].as_array();
    std::erase_if(products, [](const Value& p) { return !text_of(p, "id").starts_with("rt-"); });
    EXPECT_EQ(products.size(), std::size(kIds));
    return doc;
  }
  kvtest::Response import(const Value& doc) {
    return server().post("/backup/import", kv::json::dump(doc), token());
  }
  static Value& product(Value& doc, Product p) { return doc["products"].as_array()[p]; }
  static Value& units(Value& doc, Product p) { return product(doc, p)["units"]; }

  // Every row of every master table and of the cost layers, stamps and row ids included; the
  // rows of `product` (and its units and tiers) left out when one is named.
  std::vector<kvtest::Row> snapshot(const std::string& product = "") {
    std::vector<kvtest::Row> out;
    const std::string own = "'" + product + "'";
    for (const auto& [table, column] :
         std::vector<std::pair<std::string, std::string>>{{"categories", ""},
                                                          {"unit_presets", ""},
                                                          {"expense_categories", ""},
                                                          {"products", "id"},
                                                          {"product_units", "product_id"},
                                                          {"price_tiers", "product_id"},
                                                          {"inventory_layers", ""},
                                                          {"customers", ""},
                                                          {"suppliers", ""}}) {
      const std::string where = column.empty() ? "" : " WHERE " + column + " IS NOT " + own;
      for (auto& row : db().rows("SELECT '" + table + "', rowid, * FROM " + table + where +
                                 " ORDER BY rowid")) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }

  // An edit of the export and the refusal it gets.
  struct Refusal {
    const char* what;
    void (*edit)(Value& doc);
    std::string refusal;
  };
  // Each edit of the export refused with its text, nothing written.
  void expect_refused(const std::vector<Refusal>& cases) {
    const auto before = snapshot();
    const Value doc = exported();
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      Value edited = doc;
      c.edit(edited);
      auto res = import(edited);
      EXPECT_EQ(res.status, 400);
      EXPECT_NE(res.body.find(c.refusal), std::string::npos) << res.body;
      EXPECT_EQ(snapshot(), before);
    }
  }

  // What the till charges for one scan of the product: its default sale unit, else its base
  // unit, else its first (the till's pick), sold once through POST /sales; "<unit> <price>".
  std::string till_charge(const std::string& product_id) {
    auto listed = server().get("/products?ids=" + product_id, token());
    EXPECT_EQ(listed.status, 200) << listed.body;
    const Value list = listed.json();
    const Value& found =
        list.is_array() ? list.as_array().at(0) : list.find("items")->as_array().at(0);
    const Value* pick = nullptr;
    for (const char* flag : {"is_default_sale", "is_base"}) {
      for (const Value& unit : found.find("units")->as_array()) {
        if (!pick && unit.find(flag)->as_bool()) pick = &unit;
      }
    }
    if (!pick) pick = &found.find("units")->as_array().at(0);
    auto sold =
        server().post("/sales",
                      R"({"items": [{"product_id": )" + quoted(product_id) + R"(, "unit_id": )" +
                          quoted(text_of(*pick, "id")) +
                          R"(, "qty": 1}], "payment_method": "tunai", "paid_amount": 1000000})",
                      token());
    EXPECT_EQ(sold.status, 200) << sold.body;
    const Value detail = server().get("/sales/" + text_of(sold.json(), "id"), token()).json();
    const Value& line = detail.find("items")->as_array().at(0);
    return text_of(line, "unit_name") + " " +
           kv::format_shortest(line.find("unit_price")->as_double());
  }
  std::vector<std::string> till_charges() {
    std::vector<std::string> out;
    for (const char* id : kIds) out.push_back(till_charge(id));
    return out;
  }

  std::string one(const std::string& sql) { return db().scalar(sql).value_or("NULL"); }
  // A product's units as "name factor price base default", by factor.
  std::string units_of(const std::string& product_id) {
    return one(
        "SELECT group_concat(unit_name || ' ' || conversion_factor || ' ' || COALESCE(price_sell, "
        "'-') || ' ' || is_base || is_default_sale, ', ') FROM (SELECT * FROM product_units "
        "WHERE product_id = '" +
        product_id + "' ORDER BY conversion_factor)");
  }
};

// The reply's counts of one kind as JSON text.
std::string counts(const kvtest::Response& res, const char* kind) {
  const Value reply = res.json();
  const Value* found = reply.find(kind);
  return found ? kv::json::dump(*found) : "none";
}

constexpr const char* kNoneCounted =
    R"({"categories":0,"customers":0,"expense_categories":0,"products":0,"suppliers":0,)"
    R"("unit_presets":0})";

}  // namespace

TEST_F(RoundTrip, AnExportBroughtBackUnchangedWritesNothingAndTheTillChargesAsBefore) {
  const auto charged = till_charges();
  EXPECT_EQ(charged,
            (std::vector<std::string>{"botol 3000", "kg 15000", "pcs 15000", "pcs 15000"}));
  const auto before = snapshot();
  const Value doc = exported();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto res = import(doc);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(counts(res, "added"), kNoneCounted);
    EXPECT_EQ(counts(res, "changed"), kNoneCounted);
    // Every row counted unchanged: the default rows of a new shop with this shop's.
    EXPECT_EQ(counts(res, "unchanged"),
              one("SELECT '{\"categories\":' || (SELECT COUNT(*) FROM categories) || "
                  "',\"customers\":2,\"expense_categories\":' || (SELECT COUNT(*) FROM "
                  "expense_categories) || ',\"products\":4,\"suppliers\":1,\"unit_presets\":' || "
                  "(SELECT COUNT(*) FROM unit_presets) || '}'"));
    EXPECT_EQ(snapshot(), before);
  }
  // Coffee's own price stays 14.000 beside its unit's 15.000, which the till charges.
  EXPECT_EQ(one("SELECT price_sell || '/' || price_buy_base FROM products WHERE id = 'rt-kopi'"),
            "14000.0/9000.0");
  EXPECT_EQ(till_charges(), charged);
}

// The owner deletes oil's base row (pcs) in Satuan, or all its rows, with or without a price
// typed in Produk.
TEST_F(RoundTrip, ABaseUnitLeftOutStaysAndTheTillSellsItUnlessItsRowWasChanged) {
  struct Case {
    const char* what;
    void (*edit)(Value& doc);
    std::string changed;      // the products counted changed
    std::string units;        // oil's units afterwards
    std::string till;         // one scan of oil
    std::string kept = "[]";  // the reply's units_kept
  };
  const std::string oil_kept = R"(["Minyak Goreng"])";
  const std::vector<Case> cases = {
      {"the base row deleted",
       [](Value& doc) {
         units(doc, kMinyak).as_array().erase(units(doc, kMinyak).as_array().begin());
       },
       "0", "pcs 1.0 15000.0 11, dus 12.0 170000.0 00", "pcs 15000"},
      {"the base row deleted and the product's price typed over",
       [](Value& doc) {
         units(doc, kMinyak).as_array().erase(units(doc, kMinyak).as_array().begin());
         product(doc, kMinyak)["price_sell"] = 16000.0;
       },
       "1", "pcs 1.0 16000.0 11, dus 12.0 170000.0 00", "pcs 16000"},
      // No unit in the file says nothing of the units: every one stays as stored.
      {"every unit row deleted (no list at all)",
       [](Value& doc) { product(doc, kMinyak).as_object().erase("units"); }, "0",
       "pcs 1.0 15000.0 11, dus 12.0 170000.0 00", "pcs 15000", oil_kept},
      {"an empty unit list", [](Value& doc) { units(doc, kMinyak) = Value::array(); }, "0",
       "pcs 1.0 15000.0 11, dus 12.0 170000.0 00", "pcs 15000", oil_kept},
      {"no unit list and the product's price typed over: the base unit follows it",
       [](Value& doc) {
         product(doc, kMinyak).as_object().erase("units");
         product(doc, kMinyak)["price_sell"] = 16000.0;
       },
       "1", "pcs 1.0 16000.0 11, dus 12.0 170000.0 00", "pcs 16000", oil_kept},
      {"the base row deleted and the box made the default sale unit",
       [](Value& doc) {
         units(doc, kMinyak).as_array().erase(units(doc, kMinyak).as_array().begin());
         units(doc, kMinyak).as_array()[0]["is_default_sale"] = true;
       },
       "1", "pcs 1.0 15000.0 10, dus 12.0 170000.0 01", "dus 170000"},
      // What that leaves is what is stored: nothing to write.
      {"no row marked the default sale unit: the base unit is",
       [](Value& doc) { units(doc, kMinyak).as_array()[0]["is_default_sale"] = false; }, "0",
       "pcs 1.0 15000.0 11, dus 12.0 170000.0 00", "pcs 15000"},
      {"no row marked the default sale unit, and a box's barcode typed over",
       [](Value& doc) {
         units(doc, kMinyak).as_array()[0]["is_default_sale"] = false;
         units(doc, kMinyak).as_array()[1]["barcode"] = "899113";
       },
       "1", "pcs 1.0 15000.0 11, dus 12.0 170000.0 00", "pcs 15000"},
  };
  const Value doc = exported();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    import(doc);
    const auto others = snapshot("rt-minyak");
    const auto all = snapshot();
    Value edited = doc;
    c.edit(edited);
    auto res = import(edited);
    ASSERT_EQ(res.status, 200) << res.body;
    // Nothing changed is nothing written: every row, barcode and stamp as it was.
    if (c.changed == "0") {
      EXPECT_EQ(snapshot(), all);
    }
    EXPECT_NE(counts(res, "changed").find("\"products\":" + c.changed), std::string::npos)
        << res.body;
    EXPECT_EQ(units_of("rt-minyak"), c.units);
    EXPECT_EQ(counts(res, "units_kept"), c.kept);
    EXPECT_EQ(one("SELECT id FROM product_units WHERE product_id = 'rt-minyak' AND is_base = 1"),
              "rt-minyak-pcs");
    EXPECT_EQ(snapshot("rt-minyak"), others);
    EXPECT_EQ(till_charge("rt-minyak"), c.till);
    // Put back the box a case removed (it was never sold), and the stored prices.
    db().exec(
        "INSERT OR IGNORE INTO product_units (id, product_id, unit_name, conversion_factor, "
        "barcode, price_buy, price_sell, is_base, is_default_sale) VALUES ('rt-minyak-dus', "
        "'rt-minyak', 'dus', 12, '899112', 140000, 170000, 0, 0)");
  }
  // Coffee's base row left out: nothing moves, the till keeps the unit's own 15.000.
  Value edited = exported();
  units(edited, kKopi) = Value::array();
  const auto before = snapshot();
  auto res = import(edited);
  EXPECT_EQ(counts(res, "changed"), kNoneCounted) << res.body;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(till_charge("rt-kopi"), "pcs 15000");
}

TEST_F(RoundTrip, RowsThatRepeatAnIdOrACodeAreRefusedNamingBothBeforeAnythingIsWritten) {
  const std::vector<Refusal> cases = {
      // A merged id range: rice's row takes water's id.
      {"two rows with one product id", [](Value& doc) { product(doc, kBeras)["id"] = "rt-air"; },
       "products[0].id dan products[1].id: id \"rt-air\" dipakai dua baris produk (\"Air Mineral "
       "600ml\" dan \"Beras Premium\"). Satu id hanya untuk satu produk: kosongkan id di baris "
       "salinannya dan ubah SKU serta barcode satuannya, agar ditambahkan sebagai produk baru, "
       "atau hapus baris itu."},
      {"a copied row", [](Value& doc) { doc["products"].push_back(Value(product(doc, kAir))); },
       "products[0].id dan products[4].id: id \"rt-air\" dipakai dua baris produk"},
      {"a copied row whose id was cleared: its code repeats",
       [](Value& doc) {
         Value copy = product(doc, kAir);
         copy.as_object().erase("id");
         copy["name"] = "Air Mineral 1500ml";
         doc["products"].push_back(std::move(copy));
       },
       "products[0].sku dan products[4].sku: SKU \"AIR-600\" dipakai produk \"Air Mineral "
       "600ml\" dan produk \"Air Mineral 1500ml\". Satu SKU hanya untuk satu produk: ubah atau "
       "kosongkan kolom sku salah satunya."},
      {"a unit row copied to another product with its barcode",
       [](Value& doc) {
         Value copy = units(doc, kAir).as_array()[0];
         copy.as_object().erase("id");
         copy["unit_name"] = "dus";
         copy["conversion_factor"] = 24.0;
         copy["is_base"] = false;
         copy["is_default_sale"] = false;
         units(doc, kBeras).push_back(std::move(copy));
       },
       "products[0].units[0].barcode dan products[1].units[1].barcode: barcode \"899990620001\" "
       "dipakai satuan \"botol\" produk \"Air Mineral 600ml\" dan satuan \"dus\" produk \"Beras "
       "Premium\". Satu barcode hanya untuk satu satuan: ubah atau kosongkan kolom barcode "
       "salah satunya."},
      {"two rows with one customer id",
       [](Value& doc) { doc["customers"].as_array()[1]["id"] = "rt-cu"; },
       "customers[0].id dan customers[1].id: id \"rt-cu\" dipakai dua baris pelanggan (\"Bu "
       "Ani\" dan \"Pak Budi\")."},
  };
  const auto charged = till_charges();
  expect_refused(cases);
  EXPECT_EQ(till_charges(), charged);

  // Two units that already share a barcode (the product form lets them) import as they are.
  db().exec("UPDATE product_units SET barcode = '899990620001' WHERE id = 'rt-beras-kg'");
  const Value shared = exported();
  const auto stored = snapshot();
  auto res = import(shared);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(snapshot(), stored);
}

TEST_F(RoundTrip, UnitRefusalsNameTheProductAndItsRowAndSayWhatToDo) {
  // The box waits in a parked cart: it may not go.
  db().exec(
      "INSERT INTO pending_sales (id, label, parked_by) VALUES ('rt-ps', 'Meja 1', '" + user_id() +
      "');"
      "INSERT INTO pending_sale_items (id, pending_sale_id, product_id, unit_id, product_name, "
      "unit_name, product_type, qty, qty_base, unit_price, subtotal) VALUES ('rt-psi', 'rt-ps', "
      "'rt-minyak', 'rt-minyak-dus', 'Minyak Goreng', 'dus', 'barang', 1, 12, 170000, 170000)");
  const std::vector<Refusal> cases = {
      {"a unit in a parked cart deleted",
       [](Value& doc) { units(doc, kMinyak).as_array().pop_back(); },
       "products[3]: satuan \"dus\" produk \"Minyak Goreng\" tidak dapat dihapus karena sudah "
       "dipakai dalam transaksi; biarkan barisnya di sheet Satuan."},
      {"two base units", [](Value& doc) { units(doc, kMinyak).as_array()[1]["is_base"] = true; },
       "products[3].units[0].is_base (\"pcs\") dan products[3].units[1].is_base (\"dus\"): produk "
       "\"Minyak Goreng\" punya lebih dari satu satuan dasar. Tandai satu saja dengan Ya di "
       "kolom satuan_dasar sheet Satuan, yang lain Tidak."},
      {"two default sale units",
       [](Value& doc) { units(doc, kMinyak).as_array()[1]["is_default_sale"] = true; },
       "products[3].units[0].is_default_sale (\"pcs\") dan products[3].units[1].is_default_sale "
       "(\"dus\"): produk \"Minyak Goreng\" punya lebih dari satu satuan default jual."},
      {"the base row marked otherwise",
       [](Value& doc) { units(doc, kMinyak).as_array()[0]["is_base"] = false; },
       "products[3]: produk \"Minyak Goreng\" tidak punya satuan dasar. Tandai satu barisnya di "
       "sheet Satuan dengan Ya di kolom satuan_dasar."},
      {"a new product with neither units nor a base unit name",
       [](Value& doc) {
         doc["products"].push_back(Value(kv::json::Object{
             {"name", "Teh Celup"}, {"product_type", "barang"}, {"price_sell", 5000.0}}));
       },
       "products[4]: produk \"Teh Celup\" tidak punya satuan dasar. Isi kolom satuan_dasar di "
       "sheet Produk, atau tambahkan barisnya di sheet Satuan dengan Ya di kolom satuan_dasar."},
      {"the base moved to the box of 12",
       [](Value& doc) {
         units(doc, kMinyak).as_array()[0]["is_base"] = false;
         units(doc, kMinyak).as_array()[1]["is_base"] = true;
       },
       "products[3].units[1].conversion_factor: satuan dasar \"dus\" produk \"Minyak Goreng\" "
       "berkonversi 12, padahal satuan dasar harus berkonversi 1. Ubah konversinya menjadi 1, atau "
       "tandai satuan berkonversi 1 sebagai satuan dasar (Ya di kolom satuan_dasar sheet Satuan) "
       "dan satuan ini Tidak."},
      {"a price of a product out of bounds",
       [](Value& doc) { units(doc, kMinyak).as_array()[1]["price_sell"] = -1.0; },
       "products[3].units[1].price_sell: Harga jual tidak valid (produk \"Minyak Goreng\")"},
  };
  expect_refused(cases);
  EXPECT_EQ(till_charge("rt-minyak"), "pcs 15000");
}

// A code the shop holds outside the file, or on another kind of record, given anew by a row.
TEST_F(RoundTrip, CodesTheShopHoldsAreRefusedWhereARowGivesThemAnew) {
  // A product of an older season, switched off and left out of the file.
  db().exec(
      "INSERT INTO products (id, name, sku, product_type, base_unit_name, is_active) VALUES "
      "('old-teh', 'Teh Lama', 'TEH-9', 'barang', 'pcs', 0);"
      "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, is_base, "
      "is_default_sale) VALUES ('old-teh-pcs', 'old-teh', 'pcs', 1, '777', 1, 1)");
  const std::vector<Refusal> cases = {
      {"a new product with the barcode of a product the file leaves out",
       [](Value& doc) {
         Value unit(kv::json::Object{{"unit_name", "pcs"}, {"is_base", true}});
         unit["barcode"] = "899200";
         Value added(kv::json::Object{{"name", "Kopi Curah"}, {"product_type", "barang"}});
         added["units"] = Value(kv::json::Array{std::move(unit)});
         auto& products = doc["products"].as_array();
         products.erase(products.begin() + kKopi);
         products.push_back(std::move(added));
       },
       "products[3].units[0].barcode: barcode \"899200\" sudah menjadi barcode satuan \"pcs\" "
       "produk \"Kopi Bubuk\". Satu barcode hanya untuk satu satuan: ubah atau kosongkan kolom "
       "barcode baris ini."},
      {"a new product with the SKU of a product the file leaves out",
       [](Value& doc) {
         auto& products = doc["products"].as_array();
         products.erase(products.begin() + kKopi);
         products.push_back(Value(kv::json::Object{{"name", "Kopi Curah"},
                                                   {"product_type", "barang"},
                                                   {"sku", "KOP-1"},
                                                   {"base_unit_name", "pcs"}}));
       },
       "products[3].sku: SKU \"KOP-1\" sudah menjadi SKU produk \"Kopi Bubuk\". Satu kode hanya "
       "untuk satu produk: ubah atau kosongkan kolom sku baris ini."},
      {"an SKU that is another product's unit barcode",
       [](Value& doc) { product(doc, kBeras)["sku"] = "899100"; },
       "products[1].sku: SKU \"899100\" sudah menjadi barcode satuan \"pcs\" produk \"Minyak "
       "Goreng\"."},
      {"a barcode that is another product's SKU",
       [](Value& doc) { units(doc, kAir).as_array()[0]["barcode"] = "BRS-1"; },
       "products[0].units[0].barcode: barcode \"BRS-1\" sudah menjadi SKU produk \"Beras "
       "Premium\". Satu kode hanya untuk satu produk"},
      {"two units of one product with one barcode",
       [](Value& doc) { units(doc, kMinyak).as_array()[1]["barcode"] = "899100"; },
       "products[3].units[0].barcode dan products[3].units[1].barcode: barcode \"899100\" dipakai "
       "satuan \"pcs\" produk \"Minyak Goreng\" dan satuan \"dus\" produk \"Minyak Goreng\"."},
      {"the code of an inactive product", [](Value& doc) { product(doc, kAir)["sku"] = "TEH-9"; },
       "products[0].sku: SKU \"TEH-9\" sudah menjadi SKU produk \"Teh Lama\" (nonaktif)."},
      {"an inactive product's barcode",
       [](Value& doc) { units(doc, kBeras).as_array()[0]["barcode"] = "777"; },
       "products[1].units[0].barcode: barcode \"777\" sudah menjadi barcode satuan \"pcs\" "
       "produk \"Teh Lama\" (nonaktif)."},
      // Another shop's export of the same catalogue: every row new, every code held already.
      {"the whole file under other ids",
       [](Value& doc) {
         for (Value& p : doc["products"].as_array()) {
           p.as_object().erase("id");
           for (Value& u : p["units"].as_array()) u.as_object().erase("id");
         }
       },
       "products[0].sku: SKU \"AIR-600\" sudah menjadi SKU produk \"Air Mineral 600ml\". Satu "
       "kode hanya untuk satu produk: ubah atau kosongkan kolom sku baris ini; 7 kode lain di file "
       "ini juga sudah dipakai."},
  };
  const auto charged = till_charges();
  expect_refused(cases);
  EXPECT_EQ(till_charges(), charged);

  // A code moved from one row to another in one file, and a product's SKU that is its own
  // unit's barcode, leave every code held once.
  Value doc = exported();
  product(doc, kAir).as_object().erase("sku");
  product(doc, kBeras)["sku"] = "AIR-600";
  product(doc, kKopi)["sku"] = "899200";
  auto res = import(doc);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(one("SELECT group_concat(COALESCE(sku, '-'), ' ') FROM (SELECT sku FROM products "
                "WHERE id LIKE 'rt-%' ORDER BY name)"),
            "- AIR-600 899200 MNY-1");
}

// An older file's product whose base unit is the box of 12: it imports as it is and the till
// sells it as stored, but a row that changes it must bring a base unit of factor 1.
TEST_F(RoundTrip, ABaseUnitOfAnotherFactorStaysUntilItsRowChangesIt) {
  db().exec(
      "UPDATE product_units SET is_base = (id = 'rt-minyak-dus') WHERE product_id = "
      "'rt-minyak'");
  const auto charged = till_charge("rt-minyak");
  const auto before = snapshot();
  const Value doc = exported();
  auto res = import(doc);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(till_charge("rt-minyak"), charged);

  const std::vector<Refusal> cases = {
      {"its name changed", [](Value& doc) { product(doc, kMinyak)["name"] = "Minyak Goreng 1L"; },
       "products[3].units[0].conversion_factor: satuan dasar \"dus\" produk \"Minyak Goreng "
       "1L\" berkonversi 12, padahal satuan dasar harus berkonversi 1."},
      {"its units left out and its price typed over",
       [](Value& doc) {
         product(doc, kMinyak).as_object().erase("units");
         product(doc, kMinyak)["price_sell"] = 16000.0;
       },
       "products[3]: satuan dasar \"dus\" produk \"Minyak Goreng\" berkonversi 12, padahal "
       "satuan dasar harus berkonversi 1 (tersimpan)."},
  };
  expect_refused(cases);
  // Its units left out with nothing else changed: kept as they are.
  Value kept = exported();
  product(kept, kMinyak).as_object().erase("units");
  res = import(kept);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(counts(res, "units_kept"), R"(["Minyak Goreng"])");
  // The row put right: pcs is the base again.
  Value fixed = exported();
  units(fixed, kMinyak).as_array()[0]["is_base"] = false;
  units(fixed, kMinyak).as_array()[1]["is_base"] = true;
  res = import(fixed);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(units_of("rt-minyak"), "pcs 1.0 15000.0 11, dus 12.0 170000.0 00");
}

}  // namespace bktest
