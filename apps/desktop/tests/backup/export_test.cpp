// GET /backup/export: forms and orders of the document, access, and one snapshot for all reads.
#include <atomic>
#include <set>
#include <thread>

#include "core/util/clock.hpp"
#include "fixture.hpp"

namespace bktest {

namespace {

// Checks the exported master-data document against rows written straight into the database. Most
// tests go through one helper that fetches the document, expects a 200 with JSON and hands back
// the parsed value; they then compare member names, list orders and exact dumps. The access test
// reads raw replies instead, since it expects refusals and an error. The clock test needs no
// server and calls the timestamp function directly. The last test exports again and again while a
// second connection writes, and looks for products whose category is absent from the same
// document.
class Export : public BackupTest {
 protected:
  kv::json::Value exported() {
    auto res = server().get("/backup/export", token());
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.content_type(), "application/json");
    return res.json();
  }
};

// Keeps the order of the list, so comparing the result checks sorting as well as content. Each
// item must have the key as a string, because the found pointer is used without a test.
std::vector<std::string> names(const kv::json::Value& list, const char* key = "name") {
  std::vector<std::string> out;
  for (const auto& item : list.as_array()) out.push_back(item.find(key)->as_string());
  return out;
}

}  // namespace

TEST_F(Export, FormsAndOrdersOfTheDocument) {
  // Rows that point at products are deleted first, then products, then categories, the order that
  // foreign keys call for. The new rows go in out of order (t-2 before t-1, u-2 before u-1), so
  // the expected orders cannot come from insertion. Unit u-2 gets 2 as its is_default_sale to show
  // how a value other than 0 and 1 is exported.
  db().exec(
      "DELETE FROM product_units; DELETE FROM price_tiers; DELETE FROM inventory_layers;"
      "DELETE FROM products; DELETE FROM categories; DELETE FROM unit_presets;"
      "UPDATE app_settings SET store_name = 'Toko Uji', store_address = NULL;"
      "INSERT INTO categories (id, name, is_active) VALUES ('c-d', 'dus', 1), "
      "('c-b', 'Botol', 0), ('c-k', 'Karton', 1);"
      "INSERT INTO unit_presets (id, name) VALUES ('u-d', 'dus'), ('u-b', 'Botol'), "
      "('u-k', 'Karton');"
      "INSERT INTO products (id, name, product_type, price_sell, stock_base, is_active, "
      "category_id) VALUES ('p-a', 'Air', 'barang', 3500, 12.5, 0, 'c-b'), "
      "('p-b', 'Bensin', 'jasa', NULL, NULL, 1, NULL);"
      "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, is_base, "
      "is_default_sale) VALUES ('u-2', 'p-a', 'dus', 24, 0, 2), ('u-1', 'p-a', 'botol', 1, 1, 1);"
      "INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, "
      "sort_order) VALUES ('t-2', 'p-a', 10, NULL, 3000, 2), ('t-1', 'p-a', 5, 9, 3200, 1)");
  kv::json::Value doc = exported();

  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.as_object()) keys.push_back(key);
  // An exact comparison, so an added member fails here just as a lost one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"categories", "customers", "expense_categories",
                                            "exported_at", "products", "store_address",
                                            "store_name", "suppliers", "unit_presets", "version"}));
  EXPECT_EQ(doc.find("version")->as_int(), 1);
  EXPECT_EQ(doc.find("store_name")->as_string(), "Toko Uji");
  // The address was set to NULL above: the document gives empty text for it, unlike the product
  // columns, whose NULL stays null.
  EXPECT_EQ(doc.find("store_address")->as_string(), "");
  EXPECT_TRUE(is_rfc3339_utc(doc.find("exported_at")->as_string()))
      << doc.find("exported_at")->as_string();
  // Byte order for categories, case ignored for presets; inactive records are there too.
  EXPECT_EQ(names(*doc.find("categories")), (std::vector<std::string>{"Botol", "Karton", "dus"}));
  EXPECT_EQ(names(*doc.find("unit_presets")), (std::vector<std::string>{"Botol", "dus", "Karton"}));
  EXPECT_TRUE(doc.find("customers")->as_array().empty());
  EXPECT_TRUE(doc.find("suppliers")->as_array().empty());

  const auto& products = doc.find("products")->as_array();
  ASSERT_EQ(products.size(), 2u);
  const kv::json::Value& air = products[0];
  // The dump fixes number forms too: prices and quantities are reals (3500 becomes 3500.0) while
  // sort_order stays an integer. The stored is_default_sale of 1 comes out true and the 2 of u-2
  // comes out false.
  EXPECT_EQ(kv::json::dump(air),
            R"({"base_unit_name":null,"category_id":"c-b","category_name":"Botol","id":"p-a",)"
            R"("is_active":false,"min_stock_base":null,"name":"Air","price_buy_base":null,)"
            R"("price_sell":3500.0,"product_type":"barang","sku":null,"stock_base":12.5,)"
            R"("tiers":[{"id":"t-1","label":null,"max_qty":9.0,"min_qty":5.0,)"
            R"("price_per_base_unit":3200.0,"product_id":"p-a","sort_order":1},)"
            R"({"id":"t-2","label":null,"max_qty":null,"min_qty":10.0,)"
            R"("price_per_base_unit":3000.0,"product_id":"p-a","sort_order":2}],)"
            R"("units":[{"barcode":null,"conversion_factor":1.0,"id":"u-1","is_base":true,)"
            R"("is_default_sale":true,"price_buy":null,"price_sell":null,"product_id":"p-a",)"
            R"("unit_name":"botol"},{"barcode":null,"conversion_factor":24.0,"id":"u-2",)"
            R"("is_base":false,"is_default_sale":false,"price_buy":null,"price_sell":null,)"
            R"("product_id":"p-a","unit_name":"dus"}]})");
  // Without a category, tiers or units the members are still written: null for the single values
  // and empty arrays for the lists.
  EXPECT_EQ(kv::json::dump(products[1]),
            R"({"base_unit_name":null,"category_id":null,"category_name":null,"id":"p-b",)"
            R"("is_active":true,"min_stock_base":null,"name":"Bensin","price_buy_base":null,)"
            R"("price_sell":null,"product_type":"jasa","sku":null,"stock_base":null,)"
            R"("tiers":[],"units":[]})");
}

TEST(ExportClock, FractionsOfTheSecondTakeThreeSixOrNineDigits) {
  using namespace std::chrono;
  const sys_seconds second = sys_days{year{2025} / 3 / 1} + hours{8} + minutes{15} + seconds{42};
  // The fraction takes the shortest of the three lengths that loses nothing, and a whole second
  // has none. 123456700 ns has 700 ns beyond its microseconds, so it needs nine digits and keeps
  // its trailing zeros; 120 ms is written as .120.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds{0}, "2025-03-01T08:15:42+00:00"},
      {milliseconds{120}, "2025-03-01T08:15:42.120+00:00"},
      {microseconds{123456}, "2025-03-01T08:15:42.123456+00:00"},
      {nanoseconds{123456700}, "2025-03-01T08:15:42.123456700+00:00"},
      {nanoseconds{1}, "2025-03-01T08:15:42.000000001+00:00"},
  };
  for (const auto& [past, text] : cases) {
    // Adding nanoseconds makes the sum a nanosecond time point, even where system_clock itself
    // ticks more coarsely.
    EXPECT_EQ(kv::rfc3339_utc(system_clock::time_point(second) + past), text);
  }
}

TEST_F(Export, AccessAndAMissingSettingsRow) {
  for (const char* role : {"manager", "kasir", "pembelian"}) {
    auto res = server().get("/backup/export", token(role));
    EXPECT_EQ(res.status, 403) << role;
    EXPECT_EQ(res.body, "Akses ditolak");
  }
  EXPECT_EQ(server().get("/backup/export").body, "Missing token");
  // The token check and permission are met here, so the 500 comes from the absent row: the export
  // fails instead of sending a document with a blank store name.
  db().exec("DELETE FROM app_settings");
  auto res = server().get("/backup/export", token());
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "no rows returned by a query that expected to return at least one row");
}

// A writer adds a category and then a product in it, over and over; every exported product's
// category must be in the same document's list.
TEST_F(Export, EveryListComesFromOneSnapshot) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The writer has a connection of its own, so its commits fall between the reads of an export.
    kvtest::Db own(data_dir() / "kelvarind.db");
    for (int i = 0; !done && i < 5000; ++i) {
      std::string n = std::to_string(i);
      // The category must go in first. Any single snapshot may then hold wc-7 without wp-7, but
      // not wp-7 without wc-7; categories read before both inserts and products read after them
      // would show exactly that.
      own.exec("INSERT INTO categories (id, name) VALUES ('wc-" + n + "', 'Kat " + n + "')");
      own.exec("INSERT INTO products (id, name, product_type, category_id) VALUES ('wp-" + n +
               "', 'Prod " + n + "', 'barang', 'wc-" + n + "')");
    }
  });
  int checked = 0;
  for (int round = 0; round < 40; ++round) {
    kv::json::Value doc = exported();
    std::set<std::string> categories;
    for (const auto& c : doc.find("categories")->as_array()) {
      categories.insert(c.find("id")->as_string());
    }
    for (const auto& p : doc.find("products")->as_array()) {
      const auto* category = p.find("category_id");
      // A product without a category has null here and proves nothing about the snapshot, so it is
      // not counted.
      if (!category->is_string()) continue;
      EXPECT_TRUE(categories.count(category->as_string())) << category->as_string();
      ++checked;
    }
  }
  // Set before the join, or the test would wait for the writer to finish its 5000 rounds.
  done = true;
  writer.join();
  // Without this the test would also pass if no export had held a product with a category, having
  // compared nothing.
  EXPECT_GT(checked, 0);
}

}  // namespace bktest
