// POST /backup/import writing the shop: defaults, the preset name rule, units and tiers of goods,
// stock and cost layers, and all-or-nothing failures.
#include "fixture.hpp"

namespace bktest {

namespace {

class Import : public BackupTest {
 protected:
  // Imports as the owner; answers the reply, failing the test unless the status is `status`.
  kvtest::Response import(const std::string& body, int status = 200) {
    auto res = server().post("/backup/import", body, token());
    EXPECT_EQ(res.status, status) << res.body;
    return res;
  }
  std::string one(const std::string& sql) { return db().scalar(sql).value_or("NULL"); }
  std::vector<kvtest::Row> rows(const std::string& sql) { return db().rows(sql); }
  kvtest::Row row(std::initializer_list<const char*> values) {
    kvtest::Row out;
    for (const char* v : values) {
      out.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    return out;
  }
  // A count of every master table, to see that nothing was written.
  std::string tally() {
    return one(
        "SELECT (SELECT COUNT(*) FROM categories) || '/' || (SELECT COUNT(*) FROM unit_presets) "
        "|| '/' || (SELECT COUNT(*) FROM expense_categories) || '/' || (SELECT COUNT(*) FROM "
        "products) || '/' || (SELECT COUNT(*) FROM product_units) || '/' || (SELECT COUNT(*) "
        "FROM price_tiers) || '/' || (SELECT COUNT(*) FROM customers) || '/' || (SELECT "
        "COUNT(*) FROM suppliers) || '/' || (SELECT COUNT(*) FROM inventory_layers) || '/' || "
        "(SELECT group_concat(stock_base) FROM products)");
  }
};

}  // namespace

TEST_F(Import, DefaultsAndTextRulesOfEveryList) {
  auto res = import(R"({
    "categories": [
      {"id": "c-1", "name": "  Minuman  "},
      {"name": "   "},
      {"id": "c-2", "name": "Jasa Servis", "for_type": "jasa", "is_active": false}],
    "expense_categories": [{"id": "ec-1", "name": "Parkir", "is_active": false}],
    "products": [
      {"id": "p-1", "name": " Kopi ", "product_type": "Jasa", "sku": "  ", "base_unit_name": " sachet ",
       "category_id": "c-1",
       "units": [{"id": "u-1", "unit_name": " sachet ", "barcode": " 899 ", "is_base": true},
                 {"unit_name": "renceng", "conversion_factor": 10, "barcode": ""},
                 {"unit_name": "  "}],
       "tiers": [{"price_per_base_unit": 900, "label": "  "}, {"max_qty": 20, "label": " Grosir "}]},
      {"id": "p-2", "name": "Pijat", "product_type": "jasa", "category_id": "tidak-ada",
       "units": [{"unit_name": "jam"}]},
      {"name": "", "product_type": "barang"}],
    "customers": [{"id": "cu-1", "name": "Bu Ani", "phone": "   ", "address": " Jl. Mawar "}],
    "suppliers": [{"id": "su-1", "name": "CV Segar"}]
  })");
  // Blank names are skipped and counted so; every other row here is new.
  EXPECT_EQ(res.body,
            R"({"added":{"categories":2,"customers":1,"expense_categories":1,"products":2,)"
            R"("suppliers":1,"unit_presets":0},"changed":{"categories":0,"customers":0,)"
            R"("expense_categories":0,"products":0,"suppliers":0,"unit_presets":0},)"
            R"("imported":{"categories":2,"customers":1,"expense_categories":1,"products":2,)"
            R"("suppliers":1,"unit_presets":0},"message":"Restore data berhasil",)"
            R"("skipped":{"categories":1,"customers":0,"expense_categories":0,"products":1,)"
            R"("suppliers":0,"unit_presets":0},"success":true})");

  EXPECT_EQ(rows("SELECT id, name, for_type, is_active FROM categories WHERE id IN ('c-1', "
                 "'c-2') ORDER BY id"),
            (std::vector<kvtest::Row>{row({"c-1", "Minuman", "both", "1"}),
                                      row({"c-2", "Jasa Servis", "jasa", "0"})}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM categories WHERE trim(name) = ''"), "0");
  EXPECT_EQ(one("SELECT is_active FROM expense_categories WHERE id = 'ec-1'"), "0");
  // "Jasa" is not "jasa": goods. Blank texts become NULL, names are trimmed.
  EXPECT_EQ(rows("SELECT name, product_type, sku, base_unit_name, price_sell, price_buy_base, "
                 "stock_base, category_id, is_active FROM products WHERE id = 'p-1'"),
            (std::vector<kvtest::Row>{
                row({"Kopi", "barang", nullptr, "sachet", "0.0", nullptr, nullptr, "c-1", "1"})}));
  auto units = rows(
      "SELECT unit_name, conversion_factor, barcode, price_buy, price_sell, is_base, "
      "is_default_sale FROM product_units WHERE product_id = 'p-1' ORDER BY conversion_factor");
  EXPECT_EQ(units, (std::vector<kvtest::Row>{
                       row({"sachet", "1.0", "899", nullptr, nullptr, "1", "1"}),
                       row({"renceng", "10.0", nullptr, nullptr, nullptr, "0", "0"})}));
  EXPECT_EQ(one("SELECT id FROM product_units WHERE unit_name = 'sachet'"), "u-1");
  EXPECT_EQ(rows("SELECT min_qty, max_qty, price_per_base_unit, label, sort_order FROM "
                 "price_tiers WHERE product_id = 'p-1' ORDER BY sort_order"),
            (std::vector<kvtest::Row>{row({"1.0", nullptr, "900.0", nullptr, "0"}),
                                      row({"1.0", "20.0", "0.0", "Grosir", "1"})}));
  // A service keeps what it has: no units, and an unknown category is dropped.
  EXPECT_EQ(rows("SELECT product_type, category_id FROM products WHERE id = 'p-2'"),
            (std::vector<kvtest::Row>{row({"jasa", nullptr})}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM product_units WHERE product_id = 'p-2'"), "0");
  EXPECT_EQ(rows("SELECT phone, address, credit_limit FROM customers WHERE id = 'cu-1'"),
            (std::vector<kvtest::Row>{row({nullptr, "Jl. Mawar", "0.0"})}));
  EXPECT_EQ(one("SELECT payment_terms_days FROM suppliers WHERE id = 'su-1'"), "30");
}

TEST_F(Import, UnitPresetNamesAreUniqueWithoutRegardToCase) {
  db().exec("DELETE FROM unit_presets");
  db().exec("INSERT INTO unit_presets (id, name) VALUES ('pr-kg', 'kg'), ('pr-dus', 'dus')");
  auto res = import(R"({"unit_presets": [
    {"name": "pcs"}, {"name": "PCS"},
    {"name": "dus"},
    {"id": "pr-kg", "name": "DUS"},
    {"id": "pr-dus", "name": "DUS"},
    {"id": "pr-new", "name": "Kg"},
    {"id": "pr-lusin", "name": " lusin "}]})");
  // Two added, one changed (pr-dus), four skipped for a name another preset holds.
  for (const char* counts : {R"("added":{"categories":0,"customers":0,"expense_categories":0,)"
                             R"("products":0,"suppliers":0,"unit_presets":2})",
                             R"("unit_presets":1},"imported")", R"("unit_presets":3},"message")",
                             R"("unit_presets":4},"success")"}) {
    EXPECT_NE(res.body.find(counts), std::string::npos) << counts << "\n" << res.body;
  }
  EXPECT_EQ(rows("SELECT id, name FROM unit_presets WHERE id != (SELECT id FROM unit_presets "
                 "WHERE name = 'pcs') ORDER BY id"),
            (std::vector<kvtest::Row>{row({"pr-dus", "DUS"}), row({"pr-kg", "kg"}),
                                      row({"pr-lusin", "lusin"})}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM unit_presets WHERE name = 'pcs'"), "1");
}

TEST_F(Import, GoodsUnitsComeFromTheListOrTheBaseUnitName) {
  db().exec(
      "INSERT INTO products (id, name, product_type) VALUES ('p-svc', 'Servis', 'jasa');"
      "INSERT INTO product_units (id, product_id, unit_name, is_base) VALUES "
      "('u-svc', 'p-svc', 'kali', 1);"
      "INSERT INTO price_tiers (id, product_id, price_per_base_unit) VALUES ('t-svc', 'p-svc', 5)");
  import(R"({"products": [
    {"id": "p-a", "name": "Sabun", "product_type": "barang", "base_unit_name": "pcs",
     "price_buy_base": 2000, "price_sell": 3000},
    {"id": "p-b", "name": "Sampo", "product_type": "barang", "base_unit_name": "pcs", "units": []},
    {"id": "p-svc", "name": "Servis", "product_type": "barang", "units": [{"unit_name": "paket"}]}
  ]})");
  EXPECT_EQ(rows("SELECT unit_name, conversion_factor, price_buy, price_sell, is_base, "
                 "is_default_sale FROM product_units WHERE product_id = 'p-a'"),
            (std::vector<kvtest::Row>{row({"pcs", "1.0", "2000.0", "3000.0", "1", "1"})}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM product_units WHERE product_id = 'p-b'"), "0");
  // The row's type decides that units are written; the stored type stays.
  EXPECT_EQ(one("SELECT product_type FROM products WHERE id = 'p-svc'"), "jasa");
  EXPECT_EQ(one("SELECT group_concat(unit_name) FROM product_units WHERE product_id = 'p-svc'"),
            "paket");
  EXPECT_EQ(one("SELECT COUNT(*) FROM price_tiers WHERE product_id = 'p-svc'"), "0");
}

TEST_F(Import, RoundTripOnAShopThatSoldKeepsIdsAndStockEqualToTheLayers) {
  add_busy_shop(db(), user_id());
  auto exported = server().get("/backup/export", token());
  ASSERT_EQ(exported.status, 200) << exported.body;
  const std::string before = tally();

  // Unchanged: every row is updated in place, units keep the ids that document lines name.
  auto again = import(exported.body);
  EXPECT_EQ(tally(), before);
  EXPECT_EQ(rows("SELECT id FROM product_units WHERE product_id = 'p-sold' ORDER BY id"),
            (std::vector<kvtest::Row>{row({"u-dus"}), row({"u-pcs"})}));
  auto second = import(exported.body);
  EXPECT_EQ(second.body, again.body);
  EXPECT_NE(again.body.find(R"("added":{"categories":0,"customers":0,"expense_categories":0,)"
                            R"("products":0,"suppliers":0,"unit_presets":0})"),
            std::string::npos)
      << again.body;

  // A document that says otherwise about stock: the layers win for a product that has them; a
  // new product gets its opening layer at once.
  std::string changed = exported.body;
  const std::string stock = R"("stock_base":7.0)";
  ASSERT_NE(changed.find(stock), std::string::npos);
  changed.replace(changed.find(stock), stock.size(), R"("stock_base":999.0)");
  changed.replace(changed.find(R"("products":[)"), 12,
                  R"("products":[{"name":"Baru","product_type":"barang","stock_base":100,)"
                  R"("price_buy_base":1500,"base_unit_name":"pcs"},)");
  import(changed);
  EXPECT_EQ(one("SELECT stock_base FROM products WHERE id = 'p-sold'"), "7.0");
  EXPECT_EQ(one("SELECT SUM(qty_remaining) FROM inventory_layers WHERE product_id = 'p-sold'"),
            "7.0");
  EXPECT_EQ(rows("SELECT l.source_type, l.unit_cost, l.qty_initial, l.qty_remaining FROM "
                 "inventory_layers l JOIN products p ON p.id = l.product_id WHERE p.name = 'Baru'"),
            (std::vector<kvtest::Row>{row({"opening", "1500.0", "100.0", "100.0"})}));
}

TEST_F(Import, RefusedDocumentsWriteNothing) {
  add_busy_shop(db(), user_id());
  db().exec(
      "CREATE TRIGGER refuse_supplier BEFORE INSERT ON suppliers WHEN NEW.name = 'Gagal' "
      "BEGIN SELECT RAISE(ABORT, 'pemasok ditolak'); END");
  const std::string before = tally();
  const std::string early = R"("categories":[{"name":"Kategori Baru"}],)"
                            R"("unit_presets":[{"name":"karung"}],)"
                            R"("customers":[{"name":"Pelanggan Baru"}],)";
  const std::string new_product =
      R"({"name":"Produk Baru","product_type":"barang","stock_base":5,"base_unit_name":"pcs"})";
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a unit that sold is dropped",
       "{" + early + R"("products":[)" + new_product +
           R"(,{"id":"p-sold","name":"Teh Botol","product_type":"barang",)"
           R"("units":[{"id":"u-dus","unit_name":"dus","conversion_factor":12}]}]})",
       400, "Satuan \"pcs\" tidak dapat dihapus karena sudah digunakan dalam transaksi"},
      {"a factor of 0",
       "{" + early + R"("products":[)" + new_product +
           R"(,{"name":"Q","product_type":"barang","units":[{"unit_name":"x",)"
           R"("conversion_factor":0}]}]})",
       400, "Konversi satuan harus lebih dari 0"},
      {"a negative factor",
       R"({"products":[{"name":"Q","product_type":"barang","units":[{"unit_name":"x",)"
       R"("conversion_factor":-2}]}]})",
       400, "Konversi satuan harus lebih dari 0"},
      {"a unit id of another product",
       "{" + early + R"("products":[)" + new_product +
           R"(,{"name":"Kopi","product_type":"barang","units":[{"unit_name":"sachet"},)"
           R"({"id":"u-dus","unit_name":"karton","conversion_factor":10}]}]})",
       400,
       "products[1].units[1]: Satuan \"karton\" memakai id \"u-dus\" milik satuan \"dus\" "
       "produk \"Teh Botol\". Kosongkan id satuan ini agar dibuat sebagai satuan baru."},
      {"a unit id of a product written earlier in the document",
       R"({"products":[{"id":"p-a","name":"A","product_type":"barang","units":[{"id":"u-a",)"
       R"("unit_name":"pcs"}]},{"name":"B","product_type":"barang","units":[{"id":"u-a",)"
       R"("unit_name":"dus"}]}]})",
       400,
       "products[1].units[0]: Satuan \"dus\" memakai id \"u-a\" milik satuan \"pcs\" produk "
       "\"A\"."},
      {"one unit id twice in a product",
       R"({"products":[{"name":"C","product_type":"barang","units":[{"id":"u-c","unit_name":"pcs"},)"
       R"({"id":"u-c","unit_name":"dus","conversion_factor":12}]}]})",
       400,
       "products[0].units[1]: Satuan \"dus\" memakai id \"u-c\" yang sudah dipakai satuan "
       "\"pcs\" di produk ini. Kosongkan id salah satunya agar dibuat sebagai satuan baru."},
      {"a category type the schema refuses", R"({"categories":[{"name":"B","for_type":"Barang"}]})",
       500, "CHECK constraint failed"},
      {"a failure in the last list",
       "{" + early + R"("products":[)" + new_product + R"(],"suppliers":[{"name":"Gagal"}]})", 500,
       "pemasok ditolak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = server().post("/backup/import", c.body, token());
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
    EXPECT_EQ(tally(), before);
  }
  // Another product's unit id on a unit whose name this product already has: the stored unit
  // keeps its id, as the product form keeps it, and the other product keeps its unit.
  db().exec(
      "INSERT INTO products (id, name, product_type) VALUES ('p-lain', 'Lain', 'barang');"
      "INSERT INTO product_units (id, product_id, unit_name, is_base) VALUES "
      "('u-lain', 'p-lain', 'pak', 1)");
  import(R"({"products":[{"id":"p-sold","name":"Teh Botol","product_type":"barang","units":[)"
         R"({"id":"u-pcs","unit_name":"pcs","is_base":true},{"id":"u-lain","unit_name":"dus",)"
         R"("conversion_factor":12}]}]})");
  EXPECT_EQ(rows("SELECT id, product_id FROM product_units WHERE product_id IN ('p-sold', "
                 "'p-lain') ORDER BY id"),
            (std::vector<kvtest::Row>{row({"u-dus", "p-sold"}), row({"u-lain", "p-lain"}),
                                      row({"u-pcs", "p-sold"})}));
  // A factor is checked only on units that are written: a skipped row does not refuse.
  import(R"({"products":[{"name":" ","product_type":"barang","units":[{"unit_name":"x",)"
         R"("conversion_factor":0}]},{"name":"Jasa","product_type":"jasa",)"
         R"("units":[{"unit_name":"x","conversion_factor":0}]}]})");
}

}  // namespace bktest
