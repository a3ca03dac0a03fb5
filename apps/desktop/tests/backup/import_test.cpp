// POST /backup/import writing the shop: defaults, the preset name rule, units and tiers of goods,
// stock and cost layers, and all-or-nothing failures.
#include "fixture.hpp"

namespace bktest {

namespace {

// Requests go through the running server and results are read back by SQL on db(), so a test sees
// both what the reply claims and what the tables hold. The helpers turn query results into plain
// text or rows that compare with ==.
class Import : public BackupTest {
 protected:
  // Imports as the owner; answers the reply, failing the test unless the status is `status`.
  kvtest::Response import(const std::string& body, int status = 200) {
    // The status is checked with EXPECT, so a wrong status marks the test failed but still hands
    // the reply back, and later checks in the same test run on and report too.
    auto res = server().post("/backup/import", body, token());
    EXPECT_EQ(res.status, status) << res.body;
    return res;
  }
  // A query that yields no value reads as the text NULL, so a comparison with the expected text
  // fails visibly instead of reading an empty optional.
  std::string one(const std::string& sql) { return db().scalar(sql).value_or("NULL"); }
  std::vector<kvtest::Row> rows(const std::string& sql) { return db().rows(sql); }
  // Builds an expected row from literals. A nullptr stands for SQL NULL and must become nullopt,
  // since a std::string cannot be made from a null pointer; an empty string would be a different
  // value from NULL.
  kvtest::Row row(std::initializer_list<const char*> values) {
    kvtest::Row out;
    for (const char* v : values) {
      out.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    return out;
  }
  // A count of every master table, to see that nothing was written.
  std::string tally() {
    // In SQLite, joining with NULL gives NULL, and group_concat gives NULL when no product has a
    // stock figure. A caller therefore needs at least one product with stock, or the whole tally
    // reads NULL before and after alike. Renames and price edits do not move the tally, which is
    // why the price test reads the prices as well.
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

// One document leaves out or blanks a different field in nearly each row, so the defaults can be
// read off the tables afterwards. Rows with an id are looked up by it; this also shows that an id
// given for a new row is the id stored.
TEST_F(Import, DefaultsAndTextRulesOfEveryList) {
  // The blank category and the nameless product are what the reply counts as skipped, one each.
  // The blank third unit of p-1 shows up in no count, because the counts are of the top-level
  // lists and not of units or tiers.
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
            R"("suppliers":0,"unit_presets":0},"success":true,"unchanged":{"categories":0,)"
            R"("customers":0,"expense_categories":0,"products":0,"suppliers":0,"unit_presets":0},)"
            R"("units_kept":[]})");

  // c-1 names neither for_type nor is_active and gets both and 1; c-2 names them and keeps jasa
  // and 0, so a default never overwrites a given value here.
  EXPECT_EQ(rows("SELECT id, name, for_type, is_active FROM categories WHERE id IN ('c-1', "
                 "'c-2') ORDER BY id"),
            (std::vector<kvtest::Row>{row({"c-1", "Minuman", "both", "1"}),
                                      row({"c-2", "Jasa Servis", "jasa", "0"})}));
  // The blank category had no id, so it is searched for by its trimmed name.
  EXPECT_EQ(one("SELECT COUNT(*) FROM categories WHERE trim(name) = ''"), "0");
  EXPECT_EQ(one("SELECT is_active FROM expense_categories WHERE id = 'ec-1'"), "0");
  // "Jasa" is not "jasa": goods. Blank texts become NULL, names are trimmed.
  EXPECT_EQ(rows("SELECT name, product_type, sku, base_unit_name, price_sell, price_buy_base, "
                 "stock_base, category_id, is_active FROM products WHERE id = 'p-1'"),
            (std::vector<kvtest::Row>{
                row({"Kopi", "barang", nullptr, "sachet", "0.0", nullptr, nullptr, "c-1", "1"})}));
  // Sorting by factor fixes the row order: sachet gave no factor and gets 1, renceng gave 10. The
  // sachet is also the default sale unit although the document marks it only as base. The empty
  // barcode is stored as NULL, and the unit with a blank name has no row.
  auto units = rows(
      "SELECT unit_name, conversion_factor, barcode, price_buy, price_sell, is_base, "
      "is_default_sale FROM product_units WHERE product_id = 'p-1' ORDER BY conversion_factor");
  EXPECT_EQ(units, (std::vector<kvtest::Row>{
                       row({"sachet", "1.0", "899", nullptr, nullptr, "1", "1"}),
                       row({"renceng", "10.0", nullptr, nullptr, nullptr, "0", "0"})}));
  // The unit's name was trimmed on the way in, so it is found as sachet without blanks, under the
  // id the document gave.
  EXPECT_EQ(one("SELECT id FROM product_units WHERE unit_name = 'sachet'"), "u-1");
  // The tier's place in the list becomes its sort_order, 0 then 1. A missing min_qty becomes 1, a
  // missing max_qty stays NULL for no upper bound, and a missing price becomes 0. The blank label
  // turns into NULL while Grosir loses its outer blanks.
  EXPECT_EQ(rows("SELECT min_qty, max_qty, price_per_base_unit, label, sort_order FROM "
                 "price_tiers WHERE product_id = 'p-1' ORDER BY sort_order"),
            (std::vector<kvtest::Row>{row({"1.0", nullptr, "900.0", nullptr, "0"}),
                                      row({"1.0", "20.0", "0.0", "Grosir", "1"})}));
  // A service keeps what it has: no units, and an unknown category is dropped.
  EXPECT_EQ(rows("SELECT product_type, category_id FROM products WHERE id = 'p-2'"),
            (std::vector<kvtest::Row>{row({"jasa", nullptr})}));
  // The document did list a unit, jam, for this service; the row's type jasa is enough to leave it
  // unwritten.
  EXPECT_EQ(one("SELECT COUNT(*) FROM product_units WHERE product_id = 'p-2'"), "0");
  // The phone of blanks becomes NULL, the address is trimmed, and a credit limit that was not
  // given is 0 and not NULL.
  EXPECT_EQ(rows("SELECT phone, address, credit_limit FROM customers WHERE id = 'cu-1'"),
            (std::vector<kvtest::Row>{row({nullptr, "Jl. Mawar", "0.0"})}));
  EXPECT_EQ(one("SELECT payment_terms_days FROM suppliers WHERE id = 'su-1'"), "30");
}

// The name rule has to hold against stored presets, against rows earlier in the same document, and
// for rows that carry an id as well as those that do not.
TEST_F(Import, UnitPresetNamesAreUniqueWithoutRegardToCase) {
  // The presets that a fresh database starts with would clash with the names used below, so the
  // table is reduced to two known rows.
  db().exec("DELETE FROM unit_presets");
  db().exec("INSERT INTO unit_presets (id, name) VALUES ('pr-kg', 'kg'), ('pr-dus', 'dus')");
  // In order: pcs is added; PCS clashes with the row just added; dus and the renaming of pr-kg to
  // DUS clash with pr-dus; pr-dus may become DUS because the clash is with itself; Kg clashes with
  // pr-kg; lusin is added after trimming. That is 2 added, 1 changed and 4 skipped, so imported is
  // 2 + 1 = 3.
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
    // unit_presets is the last key of each count object, so the text up to the next key, such as
    // imported or message, tells which object the number belongs to.
    EXPECT_NE(res.body.find(counts), std::string::npos) << counts << "\n" << res.body;
  }
  // The pcs row came without an id and got one that the test cannot know, so it is left out here
  // and checked by name below.
  EXPECT_EQ(rows("SELECT id, name FROM unit_presets WHERE id != (SELECT id FROM unit_presets "
                 "WHERE name = 'pcs') ORDER BY id"),
            (std::vector<kvtest::Row>{row({"pr-dus", "DUS"}), row({"pr-kg", "kg"}),
                                      row({"pr-lusin", "lusin"})}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM unit_presets WHERE name = 'pcs'"), "1");
}

// Three ways a product row can come without a usable base unit: no units key, an empty list, and a
// list that names a unit but no base.
TEST_F(Import, GoodsUnitsComeFromTheListOrTheBaseUnitName) {
  // The stored service already owns a unit and a tier, although imported services are given none.
  // The import then calls the same id barang, which sets the row's type against the stored one.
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
  // With no units key the base unit is built from the product row itself: base_unit_name gives
  // pcs, price_buy_base gives 2000 and price_sell gives 3000, with factor 1 and both flags set.
  EXPECT_EQ(rows("SELECT unit_name, conversion_factor, price_buy, price_sell, is_base, "
                 "is_default_sale FROM product_units WHERE product_id = 'p-a'"),
            (std::vector<kvtest::Row>{row({"pcs", "1.0", "2000.0", "3000.0", "1", "1"})}));
  // A goods product never goes without its base unit: an empty list still gets the one that
  // base_unit_name names.
  EXPECT_EQ(rows("SELECT unit_name, is_base, is_default_sale FROM product_units WHERE product_id "
                 "= 'p-b'"),
            (std::vector<kvtest::Row>{row({"pcs", "1", "1"})}));
  // The row's type decides that units are written; the stored type stays, and so does the base
  // unit the row leaves out.
  EXPECT_EQ(one("SELECT product_type FROM products WHERE id = 'p-svc'"), "jasa");
  // The two digits after a name are is_base and is_default_sale, so kali is both and paket
  // neither. The inner query sorts by name because group_concat takes rows in the order they
  // arrive.
  EXPECT_EQ(one("SELECT group_concat(unit_name || ' ' || is_base || is_default_sale, ', ') FROM "
                "(SELECT * FROM product_units WHERE product_id = 'p-svc' ORDER BY unit_name)"),
            "kali 11, paket 00");
  // Tiers get no such protection as the base unit: a row without a tiers list leaves the product
  // with none, so the stored t-svc is gone.
  EXPECT_EQ(one("SELECT COUNT(*) FROM price_tiers WHERE product_id = 'p-svc'"), "0");
}

// The export is fed back as it came, then with edited stock. Ids matter here because sale lines
// refer to units by id: deleting a unit and writing it again under a new id would leave those
// lines pointing at nothing.
TEST_F(Import, RoundTripOnAShopThatSoldKeepsIdsAndStockEqualToTheLayers) {
  add_busy_shop(db(), user_id());
  auto exported = server().get("/backup/export", token());
  // An assertion, because the body is imported and edited below and an error text would make those
  // steps meaningless.
  ASSERT_EQ(exported.status, 200) << exported.body;
  const std::string before = tally();

  // Unchanged: every row is updated in place, units keep the ids that document lines name.
  auto again = import(exported.body);
  // Equal counts show that no row was doubled or lost, and the product stock figures in the tally
  // show that no second opening layer was added on top of the sold stock.
  EXPECT_EQ(tally(), before);
  EXPECT_EQ(rows("SELECT id FROM product_units WHERE product_id = 'p-sold' ORDER BY id"),
            (std::vector<kvtest::Row>{row({"u-dus"}), row({"u-pcs"})}));
  auto second = import(exported.body);
  // Importing twice must give the same reply. Had the first run changed anything, the second would
  // report fewer changes and the bodies would differ.
  EXPECT_EQ(second.body, again.body);
  EXPECT_NE(again.body.find(R"("added":{"categories":0,"customers":0,"expense_categories":0,)"
                            R"("products":0,"suppliers":0,"unit_presets":0})"),
            std::string::npos)
      << again.body;

  // A document that says otherwise about stock: the layers win for a product that has them; a
  // new product gets its opening layer at once.
  std::string changed = exported.body;
  // The search text follows the export's own form, with no blank after the colon and 7 written as
  // 7.0.
  const std::string stock = R"("stock_base":7.0)";
  // Stops the test when the figure is missing, since replace throws when it is given npos as its
  // position.
  ASSERT_NE(changed.find(stock), std::string::npos);
  changed.replace(changed.find(stock), stock.size(), R"("stock_base":999.0)");
  // 12 is the length of the matched text, the ten characters of the quoted key plus colon and
  // bracket. The new product thus goes in front of the exported ones; it has no id, so it is found
  // by name afterwards.
  changed.replace(changed.find(R"("products":[)"), 12,
                  R"("products":[{"name":"Baru","product_type":"barang","stock_base":100,)"
                  R"("price_buy_base":1500,"base_unit_name":"pcs"},)");
  import(changed);
  // The document said 999, but the layers of p-sold add up to 7, and the product's figure has to
  // agree with that sum.
  EXPECT_EQ(one("SELECT stock_base FROM products WHERE id = 'p-sold'"), "7.0");
  EXPECT_EQ(one("SELECT SUM(qty_remaining) FROM inventory_layers WHERE product_id = 'p-sold'"),
            "7.0");
  // The opening layer takes its quantity from stock_base, 100, and its cost from price_buy_base,
  // 1500. Nothing has been sold yet, so the remaining quantity equals the initial one.
  EXPECT_EQ(rows("SELECT l.source_type, l.unit_cost, l.qty_initial, l.qty_remaining FROM "
                 "inventory_layers l JOIN products p ON p.id = l.product_id WHERE p.name = 'Baru'"),
            (std::vector<kvtest::Row>{row({"opening", "1500.0", "100.0", "100.0"})}));
}

// A shop of fixed ids: one category, preset, expense category, customer and supplier, a good
// with two units and a tier (its stock in an opening layer), and a service.
constexpr const char* kShopDocument = R"({
  "categories": [{"id": "c-a", "name": "Sembako", "for_type": "barang"}],
  "unit_presets": [{"id": "up-a", "name": "karung"}],
  "expense_categories": [{"id": "e-a", "name": "Listrik"}],
  "products": [
    {"id": "p-gula", "name": "Gula Pasir Gulaku 1kg", "product_type": "barang", "sku": "G-1",
     "base_unit_name": "pcs", "price_buy_base": 15000, "price_sell": 17500, "stock_base": 10,
     "min_stock_base": 2, "category_id": "c-a",
     "units": [{"id": "u-gula", "unit_name": "pcs", "conversion_factor": 1, "price_buy": 15000,
                "price_sell": 17500, "is_base": true, "is_default_sale": true},
               {"id": "u-gula-dus", "unit_name": "dus", "conversion_factor": 12, "barcode": "899",
                "price_sell": 200000}],
     "tiers": [{"min_qty": 10, "price_per_base_unit": 17000}]},
    {"id": "p-servis", "name": "Servis", "product_type": "jasa", "price_sell": 50000}],
  "customers": [{"id": "cu-a", "name": "Bu Ani", "phone": "0812"}],
  "suppliers": [{"id": "su-a", "name": "CV Segar"}]})";

// `text` with its one `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The first match is the one replaced, so `from` must be long enough to pin the place. In the
  // shop document the price 17500 stands in both the product and its base unit; adding the key
  // that follows, stock_base or is_base, picks the cell.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A missing text has already failed the test; the guard keeps replace from throwing, and the
  // caller goes on with the unedited document.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The reply's counts of one kind, as the reply writes them.
std::string counts_of(const kvtest::Response& res, const char* kind) {
  const kv::json::Value reply = res.json();
  const kv::json::Value* counts = reply.find(kind);
  // A reply without that object gives the word none, which equals no expected count text, so the
  // comparison fails and shows why.
  return counts ? kv::json::dump(*counts) : "none";
}

// Six counts, all 0 but `key`, which is `n`.
std::string counts_with(const std::string& key, int n) {
  // The lists stand in alphabetical order because the result is compared as text with the reply,
  // which writes its keys in that order. An empty key matches no list, so all six counts are 0
  // whatever n is.
  std::string out = "{";
  for (const char* list :
       {"categories", "customers", "expense_categories", "products", "suppliers", "unit_presets"}) {
    // A length above 1 means something already follows the opening brace, so the comma is left out
    // before the first key.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(list) + "\":" + std::to_string(list == key ? n : 0);
  }
  return out + "}";
}

// The shop document is imported first as the stored state. A repeat must then report and write
// nothing, and after that single edits show which list, if any, each one counts for.
TEST_F(Import, ChangedCountsTheRowsWhoseStoredValuesChangeAndNothingElseIsWritten) {
  import(kShopDocument);
  // A rewrite would show: an older stamp, and tiers get new ids when they are written.
  db().exec("UPDATE products SET updated_at = '2020-01-01 00:00:00'");
  // Joins three witnesses into one text: the products' stamps, the tier ids and the rowids of the
  // units. A row updated in place keeps its rowid, so the last part shows units being replaced.
  const std::string kept =
      "SELECT (SELECT group_concat(updated_at) FROM products WHERE id IN ('p-gula', 'p-servis')) "
      "|| '/' || (SELECT group_concat(id) FROM price_tiers WHERE product_id = 'p-gula') || '/' "
      "|| (SELECT group_concat(rowid) FROM product_units WHERE product_id = 'p-gula')";
  const std::string before = one(kept);

  // imported is the sum of added and changed, so it is 0 here, while the rows that matched what is
  // stored are counted under unchanged, with 2 for the two products.
  auto again = import(kShopDocument);
  EXPECT_EQ(counts_of(again, "changed"), counts_with("", 0));
  EXPECT_EQ(counts_of(again, "added"), counts_with("", 0));
  EXPECT_EQ(counts_of(again, "imported"), counts_with("", 0));
  EXPECT_EQ(counts_of(again, "unchanged"),
            R"({"categories":1,"customers":1,"expense_categories":1,"products":2,"suppliers":1,)"
            R"("unit_presets":1})");
  // The counts alone could hide a rewrite with equal values; the unchanged stamps and ids show
  // that none took place.
  EXPECT_EQ(one(kept), before);

  struct Case {
    const char* what;
    std::string from, to;
    const char* list;  // the one list that changed, none when nothing did
  };
  // An edit to a unit or a tier counts as one change of its product. The case of a unit less
  // closes the units array early and moves the dus unit into an unknown key x, which the import
  // ignores; its `from` has to match the line break and indentation of the shop document exactly.
  const std::vector<Case> cases = {
      {"a category renamed", R"("name": "Sembako")", R"("name": "Bahan Pokok")", "categories"},
      {"a preset in capitals", R"("name": "karung")", R"("name": "KARUNG")", "unit_presets"},
      {"a customer's phone", R"("phone": "0812")", R"("phone": "0813")", "customers"},
      {"a supplier's terms", R"("name": "CV Segar")",
       R"("name": "CV Segar", "payment_terms_days": 14)", "suppliers"},
      {"a product's minimum stock", R"("min_stock_base": 2)", R"("min_stock_base": 3)", "products"},
      {"a unit's barcode", R"("barcode": "899")", R"("barcode": "8990")", "products"},
      {"a tier's price", R"("price_per_base_unit": 17000)", R"("price_per_base_unit": 16500)",
       "products"},
      {"a tier more", R"("tiers": [)",
       R"("tiers": [{"min_qty": 50, "price_per_base_unit": 16000}, )", "products"},
      {"a unit less", R"(,
               {"id": "u-gula-dus")",
       R"(], "x": [{"id": "u-gula-dus")", "products"},
      {"a service's price", R"("price_sell": 50000)", R"("price_sell": 55000)", "products"},
      // The layers hold the stock: a figure that says otherwise is not written.
      {"the stock of a good with layers", R"("stock_base": 10)", R"("stock_base": 99)", nullptr},
      // Written as the stored values already are.
      {"the sku with blanks around it", R"("sku": "G-1")", R"("sku": " G-1 ")", nullptr},
      {"a whole price written as a fraction", R"("price_sell": 17500,)",
       R"("price_sell": 17500.0,)", nullptr},
  };
  // The plain document is imported again at the end of each round. Without that, the preset case
  // would still find the category renamed by the case before and report two lists as changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = import(replaced(kShopDocument, c.from, c.to));
    // A case without a list passes the empty key, which makes all six expected counts 0 even
    // though 1 is passed as n.
    EXPECT_EQ(counts_of(res, "changed"), counts_with(c.list ? c.list : "", 1));
    EXPECT_EQ(counts_of(res, "imported"), counts_with(c.list ? c.list : "", 1));
    import(kShopDocument);
  }
  // One of the cases gave the stock as 99; the opening layer still holds 10, and so does the
  // product.
  EXPECT_EQ(one("SELECT stock_base FROM products WHERE id = 'p-gula'"), "10.0");
}

// One price in two cells: the product's own and its base unit's, which the till sells by. The
// cell that still holds the stored price gives way; two new prices that differ are refused.
TEST_F(Import, TheProductAndItsBaseUnitEndWithOnePrice) {
  // Prices are passed as JSON text so that a case can give null as well as a number. The unit's id
  // is made by skipping the first two characters of the product's, p-gula giving u-gula, so an id
  // must start with such a prefix. The dus unit and the tier are absent from this document, so the
  // full shop document has to be imported again after each case.
  auto gula = [](const char* sell, const char* buy, const char* unit_sell, const char* unit_buy,
                 const char* id = "p-gula") {
    return std::string(R"({"products": [{"id": ")") + id +
           R"(", "name": "Gula Pasir Gulaku 1kg", "product_type": "barang", "base_unit_name": "pcs", )"
           R"("price_sell": )" +
           sell + R"(, "price_buy_base": )" + buy + R"(, "units": [{"id": "u-)" + (id + 2) +
           R"(", "unit_name": "pcs", "price_sell": )" + unit_sell + R"(, "price_buy": )" +
           unit_buy + R"(, "is_base": true}]}]})";
  };
  // Reads sell/buy of the product, then sell/buy of its base unit. The query ends open and the
  // caller adds the quoted id. COALESCE is needed on the unit's side because one NULL would turn
  // the whole joined text into NULL.
  const std::string prices =
      "SELECT p.price_sell || '/' || p.price_buy_base || ' ' || COALESCE(u.price_sell, 'NULL') || "
      "'/' || COALESCE(u.price_buy, 'NULL') FROM products p JOIN product_units u ON "
      "u.product_id = p.id AND u.is_base = 1 WHERE p.id = ";
  // An empty refusal means that the import is accepted and `stored` is checked; otherwise `stored`
  // stays empty and the prices must be those from before.
  struct Case {
    const char* what;
    std::string body;
    std::string stored;  // product sell/buy, unit sell/buy afterwards
    std::string refusal;
  };
  const std::string both = "products[0].price_sell dan products[0].units[0].price_sell: ";
  // The stored prices are 17500 and 15000 in both cells. With 13500 in the product and 17500 in
  // the unit, the unit still shows the stored price, so both end at 13500. A unit price of null or
  // 0 is no conflict and is stored as given, while an empty product price is filled from the
  // unit's, here 16000. Costs follow the same rule separately from selling prices.
  const std::vector<Case> cases = {
      {"the product's price typed over", gula("13500", "15000", "17500", "15000"),
       "13500.0/15000.0 13500.0/15000.0", ""},
      {"the unit's price typed over", gula("17500", "15000", "16000", "15000"),
       "16000.0/15000.0 16000.0/15000.0", ""},
      {"both typed alike", gula("13500", "15000", "13500", "15000"),
       "13500.0/15000.0 13500.0/15000.0", ""},
      {"the unit's price left empty", gula("13500", "15000", "null", "15000"),
       "13500.0/15000.0 NULL/15000.0", ""},
      {"the unit's price 0: no price of its own", gula("13500", "15000", "0", "15000"),
       "13500.0/15000.0 0.0/15000.0", ""},
      {"the product's price left empty", gula("null", "15000", "16000", "15000"),
       "16000.0/15000.0 16000.0/15000.0", ""},
      {"the product's cost typed over", gula("17500", "14000", "17500", "15000"),
       "17500.0/14000.0 17500.0/14000.0", ""},
      {"the unit's cost typed over", gula("17500", "15000", "17500", "14500"),
       "17500.0/14500.0 17500.0/14500.0", ""},
      {"both prices typed, differently", gula("13500", "15000", "14000", "15000"), "",
       both + "harga jual satuan dasar \"pcs\" diubah di dua tempat dengan harga berbeda (13500 "
              "dan 14000). Isi harga yang sama di keduanya, atau kosongkan salah satunya."},
      {"both costs typed, differently", gula("17500", "14000", "17500", "14500"), "",
       "products[0].price_buy_base dan products[0].units[0].price_buy: harga beli satuan dasar "
       "\"pcs\" diubah di dua tempat dengan harga berbeda (14000 dan 14500)."},
      // Nothing is stored of a new product: both its prices are new.
      {"a new product with two prices", gula("5000", "4000", "6000", "4000", "p-baru"), "",
       both + "harga jual satuan dasar \"pcs\" diubah di dua tempat dengan harga berbeda (5000 "
              "dan 6000)."},
  };
  import(kShopDocument);
  // Taken after the shop is stored and valid for the refused cases in the loop, because each round
  // ends by importing the full shop again.
  const std::string before = tally();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Posted directly, since the import helper would count the expected 400 as a failure.
    auto res = server().post("/backup/import", c.body, token());
    if (c.refusal.empty()) {
      EXPECT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(one(prices + "'p-gula'"), c.stored);
    } else {
      EXPECT_EQ(res.status, 400);
      EXPECT_NE(res.body.find(c.refusal), std::string::npos) << res.body;
      // The refused case for p-baru is checked here too: the prices of p-gula stay, and the tally
      // below shows that no new product was added.
      EXPECT_EQ(one(prices + "'p-gula'"), "17500.0/15000.0 17500.0/15000.0");
      EXPECT_EQ(tally(), before);
    }
    import(kShopDocument);
  }
  // Two prices kept apart (the product routes allow it; the till sells by the unit's): the
  // document as stored moves neither; a price typed in the product's cell moves the unit's; one
  // typed in the unit's cell leaves the product's.
  db().exec("UPDATE products SET price_sell = 13500 WHERE id = 'p-gula'");
  // The edited document now says what is stored: 13500 for the product and 17500 for the unit. The
  // key after the price limits the edit to the product's cell.
  const std::string apart = replaced(kShopDocument, R"("price_sell": 17500, "stock_base")",
                                     R"("price_sell": 13500, "stock_base")");
  auto res = import(apart);
  EXPECT_EQ(counts_of(res, "changed"), counts_with("", 0));
  // Two different prices are not refused here, because neither cell differs from its stored value.
  EXPECT_EQ(one(prices + "'p-gula'"), "13500.0/15000.0 17500.0/15000.0");
  // The unit's cell goes from 17500 to 18000 while the product's still shows its stored 13500. The
  // two were already apart, so the unit's new price is not carried over.
  const std::string unit_typed =
      replaced(apart, R"("price_sell": 17500, "is_base")", R"("price_sell": 18000, "is_base")");
  EXPECT_EQ(counts_of(import(unit_typed), "changed"), counts_with("products", 1));
  EXPECT_EQ(one(prices + "'p-gula'"), "13500.0/15000.0 18000.0/15000.0");
  import(replaced(unit_typed, R"("price_sell": 13500, "stock_base")",
                  R"("price_sell": 14000, "stock_base")"));
  // The product's cell changes from 13500 to 14000 while the unit's still shows its stored 18000,
  // so the unit takes the 14000 and the two prices are one again.
  EXPECT_EQ(one(prices + "'p-gula'"), "14000.0/15000.0 14000.0/15000.0");
}

// The import has to be one unit of work: a fault in a late row must also take back the rows
// written before it.
TEST_F(Import, RefusedDocumentsWriteNothing) {
  add_busy_shop(db(), user_id());
  // Makes the database itself refuse one supplier, so that a failure can be caused at the end of
  // the import, after the other lists were accepted.
  db().exec(
      "CREATE TRIGGER refuse_supplier BEFORE INSERT ON suppliers WHEN NEW.name = 'Gagal' "
      "BEGIN SELECT RAISE(ABORT, 'pemasok ditolak'); END");
  const std::string before = tally();
  // Good rows put ahead of the fault. If an import kept what it had written before failing, the
  // category, preset or customer count in the tally would rise by one.
  const std::string early = R"("categories":[{"name":"Kategori Baru"}],)"
                            R"("unit_presets":[{"name":"karung"}],)"
                            R"("customers":[{"name":"Pelanggan Baru"}],)";
  // Its stock of 5 also brings an opening layer, so a leftover would show in the layer count as
  // well. Standing first in the list, it makes the faulty product number 1 in the messages, which
  // count from 0.
  const std::string new_product =
      R"({"name":"Produk Baru","product_type":"barang","stock_base":5,"base_unit_name":"pcs"})";
  struct Case {
    std::string label;
    std::string body;
    int status;
    std::string text;
  };
  // Rules that the import checks itself answer 400, with the place in the document where a unit is
  // at fault; a constraint or trigger of the database answers 500 with its own text. In the case
  // of products A and B, u-a exists only because A was written moments earlier in the same import,
  // and it must vanish again with the refusal.
  const std::vector<Case> cases = {
      {"a unit that a parked cart holds is dropped",
       "{" + early + R"("products":[)" + new_product +
           R"(,{"id":"p-sold","name":"Teh Botol","product_type":"barang",)"
           R"("units":[{"id":"u-pcs","unit_name":"pcs","is_base":true}]}]})",
       400,
       "products[1]: satuan \"dus\" produk \"Teh Botol\" tidak dapat dihapus karena sudah "
       "dipakai dalam transaksi; biarkan barisnya di sheet Satuan."},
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
       R"("unit_name":"pcs","is_base":true}]},{"name":"B","product_type":"barang","units":[)"
       R"({"id":"u-a","unit_name":"dus","is_base":true}]}]})",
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
    // All cases share one tally from before the loop, so a case that left rows behind would also
    // make the later ones fail.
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
  // A foreign unit id is refused for karton above, since Kopi has no unit of that name to fall
  // back on. Here p-sold already has a dus, so the name decides: u-dus stays with p-sold and
  // u-lain with p-lain.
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
