// GET /products: filters, both reply forms, paging bounds and the JSON shapes of units and tiers.
#include "fixture.hpp"

namespace kvtest {
namespace {

class ProductListTest : public ProductsTest {
 protected:
  // Takes either reply form: a bare array, or an object with `items`. Names keep the order of the
  // reply, so comparing them also checks the sorting; a reply of any other shape gives an empty
  // list.
  std::vector<std::string> names(const std::string& query) {
    auto res = server().get("/products" + query, token());
    EXPECT_EQ(res.status, 200) << query << ": " << res.body;
    kv::json::Value reply = res.json();
    const kv::json::Value* items = reply.is_array() ? &reply : reply.find("items");
    std::vector<std::string> out;
    if (!items || !items->is_array()) return out;
    for (const auto& p : items->as_array()) out.push_back(p.find("name")->as_string());
    return out;
  }
  using Names = std::vector<std::string>;
};

TEST_F(ProductListTest, FiltersByTypeSearchCategoryAndCode) {
  // OR REPLACE lets the row be written again if the id is already there, and resets it to active.
  exec(
      "INSERT OR REPLACE INTO categories (id, name, for_type, is_active) VALUES ('c-drink', "
      "'Minuman', 'both', 1)");
  std::string teh_id =
      create(R"({"name":"Teh Botol","product_type":"barang","sku":"TB-1","category_id":"c-drink",
    "units":[{"unit_name":"btl","conversion_factor":1,"barcode":"8990001","is_base":true,"is_default_sale":true},
             {"unit_name":"krat","conversion_factor":24,"barcode":"8990024","is_base":false,"is_default_sale":false}]})");
  // Switched off once the product holds it: the filter on the category and the `category_name` in
  // the reply must both go on working for an inactive category.
  exec("UPDATE categories SET is_active = 0 WHERE id = 'c-drink'");
  std::string kopi_id = create(R"({"name":"Kopi O'Neil","product_type":"barang","sku":"KP 1"})");
  create(R"({"name":"antar barang","product_type":"jasa"})");
  std::string gone = create(R"({"name":"Lama","product_type":"barang","sku":"OLD-1"})");
  exec("UPDATE products SET is_active = 0 WHERE id = '" + gone + "'");

  struct Case {
    std::string query;
    Names expected;
  };
  // `%25` arrives as a percent sign and `+` as a blank. `barcode` is trimmed and compared with
  // SKUs as well as unit barcodes, case included, so "+TB-1+" finds the tea and "tb-1" does not;
  // blanks alone switch that filter off. An empty `ids`, unlike an empty `search`, matches
  // nothing, and the order of the ids does not affect the order of the reply. The quoted OR in the
  // last row is just one more unknown id.
  const std::vector<Case> cases = {
      {"", {"Kopi O'Neil", "Teh Botol", "antar barang"}},  // byte order: capitals first
      {"?product_type=jasa", {"antar barang"}},
      {"?product_type=Jasa", {}},
      {"?search=botol", {"Teh Botol"}},
      {"?search=tb-", {"Teh Botol"}},  // the code, ignoring ASCII case
      {"?search=O'N", {"Kopi O'Neil"}},
      {"?search=K%25l", {"Kopi O'Neil"}},                           // % keeps its LIKE meaning
      {"?search=+", {"Kopi O'Neil", "Teh Botol", "antar barang"}},  // one blank is a filter
      {"?search=", {"Kopi O'Neil", "Teh Botol", "antar barang"}},
      {"?category_id=c-drink", {"Teh Botol"}},
      {"?barcode=8990024", {"Teh Botol"}},
      {"?barcode=+TB-1+", {"Teh Botol"}},
      {"?barcode=tb-1", {}},
      {"?barcode=+++", {"Kopi O'Neil", "Teh Botol", "antar barang"}},
      {"?barcode=OLD-1", {}},
      {"?product_type=barang&search=o&barcode=8990001", {"Teh Botol"}},
      // A till's cart: the products asked for that are on sale.
      {"?ids=" + teh_id + "," + gone + ",,no-such," + kopi_id, {"Kopi O'Neil", "Teh Botol"}},
      {"?ids=" + gone, {}},
      {"?ids=", {}},
      {"?ids=%27)%20OR%201=1--," + teh_id, {"Teh Botol"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.query), c.expected) << c.query;

  auto teh = listed("Teh Botol");
  EXPECT_EQ(kv::json::dump(*teh.find("category_name")), R"("Minuman")");
  EXPECT_EQ(teh.find("units")->as_array().size(), 2u);
  EXPECT_TRUE(listed("Kopi O'Neil").find("category_name")->is_null());
}

TEST_F(ProductListTest, ObjectShapesAndPerProductOrder) {
  // Units and tiers are both sent in the opposite order to the one expected back: the base unit
  // has to come first, and the tiers follow `sort_order`. The product's `price_buy_base` of 100
  // reappears as the `price_buy` of pcs, while dus stays null and is not given 10 * 100.
  std::string id = create(R"({"name":"Shape","product_type":"barang","price_buy_base":100,
    "units":[{"unit_name":"dus","conversion_factor":10,"is_base":false,"is_default_sale":true},
             {"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":false}],
    "tiers":[{"min_qty":10,"price_per_base_unit":90,"sort_order":5},
             {"min_qty":5,"max_qty":9,"price_per_base_unit":95,"label":"grosir","sort_order":1}]})");
  // An empty string is not NULL, and the reply below has to say `has_image` true for it.
  exec("UPDATE products SET image_path = '' WHERE id = '" + id + "'");
  kv::json::Value p = listed("Shape");
  // Ids are random: name them by role before comparing the whole object.
  p["id"] = "P";
  for (const char* list : {"units", "tiers"}) {
    for (auto& row : p[list].as_array()) {
      row["id"] = "X";
      row["product_id"] = "P";
    }
  }
  // The expected text relies on the dump writing members in alphabetical order, and on reals
  // keeping a decimal part (100.0) while `sort_order` stays whole.
  EXPECT_EQ(kv::json::dump(p),
            R"({"base_unit_name":null,"category_id":null,"category_name":null,"has_image":true,)"
            R"("id":"P","image_path":"","min_stock_base":null,"name":"Shape",)"
            R"("price_buy_base":100.0,"price_sell":0.0,"product_type":"barang","sku":null,)"
            R"("stock_base":null,"tiers":[)"
            R"({"id":"X","label":"grosir","max_qty":9.0,"min_qty":5.0,"price_per_base_unit":95.0,)"
            R"("product_id":"P","sort_order":1},)"
            R"({"id":"X","label":null,"max_qty":null,"min_qty":10.0,"price_per_base_unit":90.0,)"
            R"("product_id":"P","sort_order":5}],"units":[)"
            R"({"barcode":null,"conversion_factor":1.0,"id":"X","is_base":true,)"
            R"("is_default_sale":false,"price_buy":100.0,"price_sell":null,"product_id":"P",)"
            R"("unit_name":"pcs"},)"
            R"({"barcode":null,"conversion_factor":10.0,"id":"X","is_base":false,)"
            R"("is_default_sale":true,"price_buy":null,"price_sell":null,"product_id":"P",)"
            R"("unit_name":"dus"}]})");
  // A stored flag of 2 is not "true".
  exec("UPDATE product_units SET is_base = 2 WHERE product_id = '" + id + "'");
  kv::json::Value again = listed("Shape");
  for (const auto& u : again.find("units")->as_array()) {
    EXPECT_EQ(kv::json::dump(*u.find("is_base")), "false");
  }
}

TEST_F(ProductListTest, PagingBoundsAndHugePages) {
  for (int i = 0; i < 30; ++i) {
    // Zero padding makes the byte order of the names equal to their numeric order, so the first
    // name on a page tells how many products were skipped.
    char name[16];
    std::snprintf(name, sizeof name, "P%02d", i);
    create(std::string(R"({"name":")") + name + R"(","product_type":"barang"})");
  }
  struct Case {
    std::string query;
    std::int64_t page, limit;
    std::size_t items;
    std::string first;
  };
  // A page below 1 counts as 1, the limit is brought into 1 to 100, and a missing limit means 25:
  // page 2 skips 25 of the 30 and starts at P25 with 5 left. `%2B2` is "+2" and is read as 2. For
  // the largest 64-bit page, (page - 1) * limit does not fit in 64 bits, yet the reply must be an
  // empty page that repeats the number.
  const std::vector<Case> cases = {
      {"?page=2", 2, 25, 5, "P25"},
      {"?limit=10", 1, 10, 10, "P00"},
      {"?page=%2B2&limit=10", 2, 10, 10, "P10"},
      {"?page=0&limit=0", 1, 1, 1, "P00"},
      {"?page=-5&limit=500", 1, 100, 30, "P00"},
      {"?page=4&limit=10", 4, 10, 0, ""},
      {"?page=9223372036854775807&limit=100", 9223372036854775807, 100, 0, ""},
  };
  for (const auto& c : cases) {
    auto res = server().get("/products" + c.query, token());
    ASSERT_EQ(res.status, 200) << c.query << ": " << res.body;
    auto page = res.json();
    EXPECT_EQ(page.find("page")->as_int(), c.page) << c.query;
    EXPECT_EQ(page.find("limit")->as_int(), c.limit) << c.query;
    // The total counts the matches and not the page, so it stays 30 even where no item is
    // returned.
    EXPECT_EQ(page.find("total")->as_int(), 30) << c.query;
    const auto& items = page.find("items")->as_array();
    EXPECT_EQ(items.size(), c.items) << c.query;
    if (!items.empty()) {
      EXPECT_EQ(items[0].find("name")->as_string(), c.first) << c.query;
    }
  }
  EXPECT_EQ(names("").size(), 30u);  // no paging keys: the whole list as an array
}

TEST_F(ProductListTest, RefusesMalformedPagingAndMissingTokens) {
  // Numbers out of range are adjusted, as the paging cases show, but text that is no whole number
  // is refused: empty, letters, a fraction, a repeated key, and twenty digits that exceed 64 bits.
  for (const char* q :
       {"?page=", "?limit=abc", "?page=1.5", "?page=1&page=2", "?page=99999999999999999999"}) {
    auto res = server().get(std::string("/products") + q, token());
    EXPECT_EQ(res.status, 400) << q;
    EXPECT_EQ(res.body.rfind("Failed to deserialize query string: ", 0), 0u) << q << res.body;
  }
  EXPECT_EQ(server().get("/products").status, 401);
  // The page is malformed too, so 401 here shows that the token is checked before the query string
  // is read.
  EXPECT_EQ(server().get("/products?page=x", "nonsense").status, 401);
}

}  // namespace
}  // namespace kvtest
