// Product update (whole or not at all, stock kept unless sent), deactivation and unit removal.
#include "fixture.hpp"

namespace kvtest {
namespace {

// Exercises product update, deactivation and unit removal through the HTTP routes and compares
// answers with the database rows. The tests start from products made by create or goods, change
// them with PUT or DELETE and read the tables directly, so a wrong write shows even when the
// answer looks right. Several tests run a table of refused requests against the same products,
// which works only because a refused request leaves them as they were. Sale lines are added at the
// point where a unit or product has to count as used.
class ProductUpdateDeleteTest : public ProductsTest {
 protected:
  // Gives every part an update may touch: stock 7, minimum 2, two units and one price tier. Tests
  // rely on these figures, for example on stock_base = 7 after an update that sends no stock.
  std::string goods(const std::string& name) {
    return create(R"({"name":")" + name + R"(","product_type":"barang","price_sell":1000,
      "stock_base":7,"min_stock_base":2,"units":[
      {"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":true},
      {"unit_name":"dus","conversion_factor":12,"is_base":false,"is_default_sale":false}],
      "tiers":[{"min_qty":10,"price_per_base_unit":900}]})");
  }
  Response put(const std::string& id, const std::string& body) {
    return server().put("/products/" + id, body, token());
  }
  std::string unit(const std::string& product_id, const std::string& name) {
    return text("SELECT id FROM product_units WHERE product_id = ? AND unit_name = '" + name + "'",
                product_id);
  }
};

TEST_F(ProductUpdateDeleteTest, UpdateRewritesRowKeepsStockAndReplacesTiersWhenSent) {
  std::string id = goods("Susu");
  ASSERT_EQ(put(id, R"({"name":"Susu UHT","product_type":"jasa","base_unit_name":"kotak"})").status,
            200);
  // The update asked for "jasa" but the row stays "barang": name and base unit name are taken
  // over, the product type is not.
  EXPECT_EQ(text("SELECT name || '|' || product_type || '|' || base_unit_name FROM products "
                 "WHERE id = ?",
                 id),
            "Susu UHT|barang|kotak");
  // Absent stock keeps the figure; absent prices and minimum are stored as absent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND stock_base = 7 AND "
                  "price_sell IS NULL AND min_stock_base IS NULL",
                  id),
            1);
  // A body without "tiers" leaves the stored tier alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_tiers WHERE product_id = ?", id), 1);
  // The same holds for "units": both rows stay, although base_unit_name changed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", id), 2);

  // The stock its layers hold may be sent back as it is.
  ASSERT_EQ(put(id, R"({"name":"Susu UHT","product_type":"barang","stock_base":7,"tiers":[
      {"min_qty":5,"price_per_base_unit":15000},{"min_qty":6,"price_per_base_unit":0},
      {"min_qty":7,"price_per_base_unit":14000}]})")
                .status,
            200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND stock_base = 7", id), 1);
  // Three tiers were sent and two are stored: the one priced 0 is left out and the numbering
  // closes up to 0,1. The tier from goods is gone too, or a third number would appear.
  EXPECT_EQ(text("SELECT group_concat(sort_order) FROM (SELECT sort_order FROM price_tiers "
                 "WHERE product_id = ? ORDER BY sort_order)",
                 id),
            "0,1");
  // An empty array is not the same as an absent key: it clears the tiers.
  ASSERT_EQ(put(id, R"({"name":"Susu UHT","product_type":"barang","tiers":[]})").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_tiers WHERE product_id = ?", id), 0);
}

TEST_F(ProductUpdateDeleteTest, RefusedUpdateChangesNothing) {
  // 'k-old' is active while the product is created and switched off afterwards, which makes it a
  // category deactivated since. 'k-off' is inactive from the start.
  exec(
      "INSERT OR REPLACE INTO categories (id, name, for_type, is_active) VALUES ('k-old', "
      "'Lama', 'both', 1)");
  exec(
      "INSERT OR REPLACE INTO categories (id, name, for_type, is_active) VALUES ('k-off', "
      "'Mati', 'both', 0)");
  std::string id = create(
      R"({"name":"Roti","product_type":"barang","category_id":"k-old","stock_base":5})");
  exec("UPDATE categories SET is_active = 0 WHERE id = 'k-old'");
  // Keeping a category deactivated since is fine; moving into another inactive one is not.
  ASSERT_EQ(put(id, R"({"name":"Roti","product_type":"barang","category_id":"k-old"})").status,
            200);
  // Id and status belong to the case because the unknown product is answered with 500, unlike the
  // 400 of the other refusals.
  struct Case {
    const char* what;
    std::string id, body;
    int status;
    std::string text;
  };
  // Every body carries the name "X", so any write that slipped through would show in the name
  // check below. The stock case sends 3 against the 5 held; the factor 1e10 is ten times the upper
  // bound.
  const std::vector<Case> cases = {
      {"inactive category", id, R"({"name":"X","product_type":"barang","category_id":"k-off"})",
       400, "Kategori tidak aktif. Pilih kategori lain atau aktifkan kembali di Data Master."},
      {"empty unit list", id, R"({"name":"X","product_type":"barang","units":[]})", 400,
       "Produk harus memiliki minimal satu satuan"},
      {"a stock its layers do not hold", id,
       R"({"name":"X","product_type":"barang","stock_base":3})", 400,
       "Stok hanya dapat diubah lewat Koreksi Stok"},
      {"a negative selling price", id, R"({"name":"X","product_type":"barang","price_sell":-1})",
       400, "Harga jual tidak valid"},
      {"a factor past 1e9", id,
       R"({"name":"X","product_type":"barang","units":[{"unit_name":"pcs",)"
       R"("conversion_factor":1e10,"is_base":true,"is_default_sale":true}]})",
       400, "Konversi satuan harus antara 0.000001 dan 1000000000"},
      {"no such product", "nope", R"({"name":"X","product_type":"barang"})", 500,
       "no rows returned by a query that expected to return at least one row"},
  };
  for (const auto& c : cases) {
    auto res = put(c.id, c.body);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.body, c.text) << c.what;
  }
  EXPECT_EQ(text("SELECT name FROM products WHERE id = ?", id), "Roti");
  EXPECT_EQ(text("SELECT category_id FROM products WHERE id = ?", id), "k-old");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND stock_base = 5", id), 1);
  // An update of an unknown id does not create the product.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = 'nope'"), 0);
}

// Stock enters goods through their opening stock, documents and corrections only: an update
// whose stock_base differs from the layers is refused, also for goods without layers.
TEST_F(ProductUpdateDeleteTest, StockOnUpdateMustBeWhatTheLayersHold) {
  // Created without stock_base, so the product has no layers and the layers hold 0.
  std::string id = create(R"({"name":"Mie","product_type":"barang","price_buy_base":2000})");
  auto res =
      put(id, R"({"name":"Mie","product_type":"barang","price_buy_base":2000,"stock_base":40})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok hanya dapat diubah lewat Koreksi Stok");
  // The refused 40 opened no layer either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_layers WHERE product_id = ?", id), 0);
  ASSERT_EQ(
      put(id, R"({"name":"Mie","product_type":"barang","price_buy_base":2000,"stock_base":0})")
          .status,
      200);
  // 0 equals what no layers hold, so it passes. The comparison is not true for NULL, so the count
  // also shows that a real 0 is stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND stock_base = 0", id), 1);
}

TEST_F(ProductUpdateDeleteTest, DeactivationMessagesAndPictures) {
  std::string plain = goods("Plain");
  std::string sold = goods("Sold");
  // Only this product gets a sale line; that is what separates the two outcomes below.
  add_sale_line(sold, unit(sold, "pcs"));
  auto images = server().data_dir() / "images";
  std::filesystem::create_directories(images);
  // Pictures are found by product id. Each stream is a temporary that closes at the end of its
  // statement, so the files are written out before the first DELETE.
  for (const auto& id : {plain, sold}) std::ofstream(images / (id + ".svg")) << "<svg/>";

  auto first = server().del("/products/" + plain, token());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(
      first.body,
      R"({"had_transactions":false,"message":"Produk dinonaktifkan dan tidak akan muncul di kasir.","success":true})");
  // Without transactions the picture goes together with the deactivation.
  EXPECT_FALSE(std::filesystem::exists(images / (plain + ".svg")));

  auto kept = server().del("/products/" + sold, token());
  ASSERT_EQ(kept.status, 200);
  auto reply = kept.json();
  EXPECT_TRUE(reply.find("had_transactions")->as_bool());
  // The dash is written as its three UTF-8 bytes. A hex escape runs on over following hex digits,
  // so the space after \x94 is what ends it.
  EXPECT_EQ(reply.find("message")->as_string(),
            "Produk dinonaktifkan. Produk yang sudah pernah ada di transaksi tidak dapat dihapus "
            "\xE2\x80\x94 data transaksi tetap tersimpan.");
  // size() counts bytes: the text has 117 characters, and the dash takes three bytes, giving 119.
  EXPECT_EQ(reply.find("message")->as_string().size(), 119u);
  // A product with transactions keeps its picture.
  EXPECT_TRUE(std::filesystem::exists(images / (sold + ".svg")));

  auto again = server().del("/products/" + plain, token());
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "Produk sudah dinonaktifkan");
  auto missing = server().del("/products/nope", token());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Produk tidak ditemukan");
  // Both rows are still there: deactivation never removes the product row, whether it was sold or
  // not.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id IN (?, '" + sold + "')", plain), 2);
}

TEST_F(ProductUpdateDeleteTest, UnitRemovalRules) {
  std::string id = goods("Unit");
  std::string pcs = unit(id, "pcs");
  std::string dus = unit(id, "dus");
  // With only base_unit_name given, the product has a single unit, which is its base and its last
  // one at once.
  std::string single =
      create(R"({"name":"Single","product_type":"barang","base_unit_name":"pcs"})");
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string body;
  };
  auto path = [](const std::string& p, const std::string& u) {
    return "/products/" + p + "/units/" + u;
  };
  // The unit of "Single" breaks two rules and gets the last-unit text, so that rule comes before
  // the base-unit one. A unit id the product does not have counts as already gone: the answer is
  // 200 with "merged", and the other product's "dus" survives, as the steps below need it.
  const std::vector<Case> cases = {
      {"only base unit", path(id, pcs), 400,
       "Tetapkan satuan dasar lain sebelum menghapus satuan dasar ini"},
      {"last unit", path(single, unit(single, "pcs")), 400,
       "Produk harus memiliki minimal satu satuan"},
      {"unit of another product", path(single, dus), 200, R"({"merged":true,"success":true})"},
      {"no such unit", path(id, "nope"), 200, R"({"merged":true,"success":true})"},
  };
  for (const auto& c : cases) {
    auto res = server().del(c.path, token());
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.body, c.body) << c.what;
  }
  // Added only after the table has run, so that "dus" is unused in those cases.
  add_sale_line(id, dus);
  auto used = server().del(path(id, dus), token());
  EXPECT_EQ(used.status, 400);
  EXPECT_EQ(used.body, "Satuan \"dus\" tidak dapat dihapus karena sudah digunakan dalam transaksi");

  // A fresh product, since "dus" of the first one is now tied to a sale. A plain removal answers
  // without "merged".
  std::string other = goods("Other");
  auto removed = server().del(path(other, unit(other, "dus")), token());
  EXPECT_EQ(removed.body, R"({"success":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", other), 1);
}

TEST_F(ProductUpdateDeleteTest, DuplicateUnitsAreFoldedByUpdateAndUnitRemoval) {
  // Names that differ only in case are two units when nothing is stored yet.
  const std::string twins = R"({"name":"Twin","product_type":"barang","units":[
      {"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":true},
      {"unit_name":"PCS","conversion_factor":1,"is_base":false,"is_default_sale":false},
      {"unit_name":"dus","conversion_factor":10,"is_base":false,"is_default_sale":false}]})";
  std::string a = create(twins);
  // Read before the update, because folding removes this row and its id could not be looked up
  // afterwards.
  std::string folded = unit(a, "PCS");
  add_sale_line(a, folded);
  // The body has no "units", yet the update still folds the stored twins: three units become two.
  ASSERT_EQ(put(a, R"({"name":"Twin","product_type":"barang"})").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", a), 2);
  // The document line now names the kept base unit.
  EXPECT_EQ(text("SELECT unit_id FROM sale_items WHERE product_id = ?", a), unit(a, "pcs"));

  std::string b = create(twins);
  // Here the duplicate itself is named for removal, with no sale line on it. "merged" in the
  // answer tells folding from a plain removal, and "dus" remains beside the kept "pcs".
  auto res = server().del("/products/" + b + "/units/" + unit(b, "PCS"), token());
  EXPECT_EQ(res.body, R"({"merged":true,"success":true})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", b), 2);
}

TEST_F(ProductUpdateDeleteTest, WritesNeedTheWritePermission) {
  std::string id = goods("Guarded");
  std::string cashier = login_role("kasir");
  struct Case {
    std::string method, path, body;
  };
  // The four writing routes, each on an existing product, so that a 403 cannot be mistaken for a
  // missing record.
  const std::vector<Case> cases = {
      {"PUT", "/products/" + id, R"({"name":"x","product_type":"barang"})"},
      {"DELETE", "/products/" + id, ""},
      {"DELETE", "/products/" + id + "/units/" + unit(id, "dus"), ""},
      {"DELETE", "/products/" + id + "/image", ""},
  };
  for (const auto& c : cases) {
    auto res =
        c.method == "PUT" ? server().put(c.path, c.body, cashier) : server().del(c.path, cashier);
    EXPECT_EQ(res.status, 403) << c.method << " " << c.path;
    // The same request without a token gets 401: not being logged in is told apart from lacking
    // the permission.
    EXPECT_EQ(server().request(c.method, c.path, c.body).status, 401) << c.path;
  }
  // The cashier's token itself is valid, as reading works; the 403 answers above come from the
  // role.
  EXPECT_EQ(server().get("/products", cashier).status, 200);
  EXPECT_EQ(text("SELECT name FROM products WHERE id = ?", id), "Guarded");
}

}  // namespace
}  // namespace kvtest
