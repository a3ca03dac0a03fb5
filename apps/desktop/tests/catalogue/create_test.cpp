// Product creation: goods and services with units, tiers and opening stock, written whole or
// not at all.
#include "fixture.hpp"

namespace kvtest {
namespace {

class ProductCreateTest : public ProductsTest {};

// Dumps a field as JSON text, so one comparison covers both type and value: 1.0 differs from 1,
// and a null field from an absent one.
std::string d(const kv::json::Value* v) {
  return v ? kv::json::dump(*v) : "<absent>";
}

TEST_F(ProductCreateTest, GoodsWithoutUnitListGetOneBaseUnit) {
  create(
      R"({"name":"Sabun","product_type":"barang","base_unit_name":"pcs","price_buy_base":2500})");
  auto p = listed("Sabun");
  // An omitted selling price reads as 0.0 on the product, yet stays null on its unit further down.
  EXPECT_EQ(d(p.find("price_sell")), "0.0");
  const auto& units = p.find("units")->as_array();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(d(units[0].find("unit_name")), R"("pcs")");
  EXPECT_EQ(d(units[0].find("conversion_factor")), "1.0");
  EXPECT_EQ(d(units[0].find("is_base")), "true");
  EXPECT_EQ(d(units[0].find("is_default_sale")), "true");
  EXPECT_EQ(d(units[0].find("price_buy")), "2500.0");
  EXPECT_EQ(d(units[0].find("price_sell")), "null");
  EXPECT_EQ(d(units[0].find("barcode")), "null");
}

TEST_F(ProductCreateTest, GoodsUnitListsAndTiers) {
  // Three units and three tiers go in, and two of each must come out. The extra blanks, empty
  // strings and zero price each exercise one clean-up rule.
  create(R"({"name":"Kopi","product_type":"barang","price_sell":5000,"price_buy_base":4000,
    "units":[{"unit_name":"  sachet ","conversion_factor":1,"barcode":"","is_base":true,"is_default_sale":true},
             {"unit_name":"renceng","conversion_factor":10,"barcode":"899001","price_sell":45000,"is_base":false,"is_default_sale":false},
             {"unit_name":"   ","conversion_factor":5,"is_base":false,"is_default_sale":false}],
    "tiers":[{"min_qty":10,"max_qty":19,"price_per_base_unit":15000,"label":""},
             {"min_qty":20,"price_per_base_unit":0},
             {"min_qty":30,"price_per_base_unit":14000,"label":" "}]})");
  auto p = listed("Kopi");
  const auto& units = p.find("units")->as_array();
  ASSERT_EQ(units.size(), 2u);  // the blank-named one is dropped
  EXPECT_EQ(d(units[0].find("unit_name")), R"("sachet")");
  // An empty barcode is kept as an empty string, whereas one left out of the request reads back as
  // null.
  EXPECT_EQ(d(units[0].find("barcode")), R"("")");
  EXPECT_EQ(d(units[0].find("price_sell")), "5000.0");  // base unit takes the product's prices
  EXPECT_EQ(d(units[0].find("price_buy")), "4000.0");
  // Only the base unit inherits prices. The renceng is not given 10 times 4000; its missing
  // purchase price stays null.
  EXPECT_EQ(d(units[1].find("price_buy")), "null");
  EXPECT_EQ(d(units[1].find("conversion_factor")), "10.0");
  const auto& tiers = p.find("tiers")->as_array();
  // The tier priced 0 is dropped and the rest are numbered anew, so the third one sent gets
  // sort_order 1.
  ASSERT_EQ(tiers.size(), 2u);
  EXPECT_EQ(d(tiers[0].find("sort_order")), "0");
  EXPECT_EQ(d(tiers[0].find("label")), "null");
  EXPECT_EQ(d(tiers[0].find("max_qty")), "19.0");
  EXPECT_EQ(d(tiers[1].find("sort_order")), "1");
  // Labels are not trimmed: an empty one becomes null, but a single blank is kept.
  EXPECT_EQ(d(tiers[1].find("label")), R"(" ")");
  EXPECT_EQ(d(tiers[1].find("max_qty")), "null");
}

TEST_F(ProductCreateTest, EdgesOfTheUnitChoice) {
  struct Case {
    const char* name;
    std::string extra;
    std::size_t units;
  };
  // Goods may end up with no unit at all. An empty list that is sent outright wins over
  // base_unit_name, while leaving the list out, as for Sabun, builds one unit from that name.
  const std::vector<Case> cases = {
      {"NoName", R"("product_type":"barang")", 0},
      {"EmptyList", R"("product_type":"barang","base_unit_name":"pcs","units":[])", 0},
  };
  for (const auto& c : cases) {
    // The name is pasted into the JSON unescaped and is also the key for finding the product
    // again, so case names must be plain and distinct.
    create(std::string(R"({"name":")") + c.name + "\"," + c.extra + "}");
    EXPECT_EQ(listed(c.name).find("units")->as_array().size(), c.units) << c.name;
  }
}

TEST_F(ProductCreateTest, ServiceGetsOneUnitAndIgnoresUnitsAndTiers) {
  // For a service the sent list and tiers are passed over: its single unit is built from
  // base_unit_name and price_sell.
  create(R"({"name":"Servis","product_type":"jasa","base_unit_name":"  jam ","price_sell":50000,
    "units":[{"unit_name":"x","conversion_factor":2,"is_base":false,"is_default_sale":false}],
    "tiers":[{"min_qty":1,"price_per_base_unit":1000}]})");
  create(R"({"name":"Servis2","product_type":"jasa"})");
  auto p = listed("Servis");
  // The product keeps the name exactly as sent; only the unit made from it is trimmed.
  EXPECT_EQ(d(p.find("base_unit_name")), R"("  jam ")");
  ASSERT_EQ(p.find("units")->as_array().size(), 1u);
  const auto& unit = p.find("units")->as_array()[0];
  EXPECT_EQ(d(unit.find("unit_name")), R"("jam")");
  EXPECT_EQ(d(unit.find("price_sell")), "50000.0");
  EXPECT_TRUE(p.find("tiers")->as_array().empty());
  // With no base_unit_name at all, the service's unit falls back to the name "unit".
  EXPECT_EQ(d(listed("Servis2").find("units")->as_array()[0].find("unit_name")), R"("unit")");
}

TEST_F(ProductCreateTest, GoodsWithStockGetTheirOpeningLayerAtOnce) {
  std::string id = create(
      R"({"name":"Beras","product_type":"barang","base_unit_name":"kg","price_buy_base":12000,"stock_base":50})");
  // All the conditions sit in one query, so the count is 1 only if a single layer holds the full
  // 50, both initial and remaining, at the purchase price of 12000.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_layers WHERE product_id = ? AND "
                  "source_type = 'opening' AND qty_initial = 50 AND qty_remaining = 50 AND "
                  "unit_cost = 12000",
                  id),
            1);
  // Zero stock opens no layer, and a service gets none even when the request carries stock.
  std::string none = create(R"({"name":"Kosong","product_type":"barang","stock_base":0})");
  std::string service = create(R"({"name":"Jasa","product_type":"jasa","stock_base":5})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_layers WHERE product_id = ?", none), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_layers WHERE product_id = ?", service), 0);
}

TEST_F(ProductCreateTest, RefusedCreationLeavesNothingBehind) {
  exec(
      "INSERT OR REPLACE INTO categories (id, name, for_type, is_active) VALUES ('cat-off', "
      "'Lama', 'both', 0)");
  // The counter starts at a known number so that the end of the test can show that no refused
  // creation used one up.
  exec("UPDATE app_settings SET sku_auto_generate = 1, sku_next_seq = 70");
  std::int64_t before = count("SELECT COUNT(*) FROM products");
  // An empty text means that only the status is checked for that case.
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string text;
  };
  // A list whose only unit has a blank name is refused, unlike the empty list accepted in the test
  // above. Factors must be above zero, so both 0 and -2 are tried. The product type is matched
  // with its case, so "Barang" is not taken for "barang".
  const std::vector<Case> cases = {
      {"inactive category", R"({"name":"R1","product_type":"barang","category_id":"cat-off"})", 400,
       "Kategori tidak aktif. Pilih kategori lain atau aktifkan kembali di Data Master."},
      {"no named unit",
       R"({"name":"R2","product_type":"barang","units":[{"unit_name":" ","conversion_factor":1,"is_base":true,"is_default_sale":true}]})",
       400, "Produk harus memiliki minimal satu satuan"},
      {"zero factor",
       R"({"name":"R3","product_type":"barang","units":[{"unit_name":"pcs","conversion_factor":0,"is_base":true,"is_default_sale":true}]})",
       400, "Konversi satuan harus lebih dari 0"},
      {"negative factor",
       R"({"name":"R4","product_type":"barang","units":[{"unit_name":"pcs","conversion_factor":-2,"is_base":true,"is_default_sale":true}]})",
       400, "Konversi satuan harus lebih dari 0"},
      {"type outside the two", R"({"name":"R6","product_type":"Barang","stock_base":3})", 500, ""},
  };
  for (const auto& c : cases) {
    auto res = server().post("/products", c.body, token());
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
    if (!c.text.empty()) {
      EXPECT_EQ(res.body, c.text) << c.what;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM products"), before);
  // Looks for units whose product does not exist, which the product count alone would not reveal.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM product_units WHERE product_id NOT IN (SELECT id FROM products)"),
      0);
  // Still 70: the number taken for a code is given back when the creation fails.
  EXPECT_EQ(count("SELECT sku_next_seq FROM app_settings WHERE id = 1"), 70);
}

TEST_F(ProductCreateTest, CategoriesAreCheckedAndUnknownOnesDropped) {
  exec(
      "INSERT OR REPLACE INTO categories (id, name, for_type, is_active) VALUES ('cat-on', "
      "'Minuman', 'jasa', 1)");
  // The category is meant for services, yet goods may use it: for_type does not limit the choice
  // here.
  std::string with = create(R"({"name":"Teh","product_type":"barang","category_id":"cat-on"})");
  // An unknown category does not stop the creation; the product is stored without one. An inactive
  // category, by contrast, is refused.
  std::string unknown = create(R"({"name":"Air","product_type":"barang","category_id":"nope"})");
  EXPECT_EQ(text("SELECT category_id FROM products WHERE id = ?", with), "cat-on");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND category_id IS NULL", unknown),
            1);
  EXPECT_EQ(d(listed("Teh").find("category_name")), R"("Minuman")");
}

}  // namespace
}  // namespace kvtest
