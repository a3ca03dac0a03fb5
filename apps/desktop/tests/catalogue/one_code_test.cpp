// One code names one product: an SKU or a unit barcode held by one product, and as a barcode by
// one unit, across both kinds and inside a product, inactive products included; and a base unit
// counts in 1. Each refusal of POST /products and PUT /products/{id} names the holder and what
// to do, and writes nothing.
#include "fixture.hpp"

namespace kvtest {
namespace {

// The JSON text of one unit. std::to_string writes six decimals, so a factor of 12 goes out as
// 12.000000. An empty barcode leaves the member out altogether, and `base` sets both flags.
// Nothing is escaped, so names and codes must hold no quotes or backslashes.
std::string unit(const std::string& name, double factor, const std::string& barcode, bool base) {
  std::string factor_text = std::to_string(factor);
  return R"({"unit_name":")" + name + R"(","conversion_factor":)" + factor_text +
         (barcode.empty() ? std::string() : R"(,"barcode":")" + barcode + "\"") + R"(,"is_base":)" +
         (base ? "true" : "false") + R"(,"is_default_sale":)" + (base ? "true" : "false") + "}";
}

// Empty `units` leaves the member out, which a PUT takes as "keep the stored units"; an empty
// array is not what it sends. An empty `sku` is left out in the same way.
std::string body(const std::string& name, const std::string& sku, const std::string& units) {
  return R"({"name":")" + name + R"(","product_type":"barang","price_sell":1000)" +
         (sku.empty() ? std::string() : R"(,"sku":")" + sku + "\"") +
         (units.empty() ? std::string() : R"(,"units":[)" + units + "]") + "}";
}

class OneCodeTest : public ProductsTest {
 protected:
  void SetUp() override {
    // Must come first: it clears the codes of earlier tests, without which creating products with
    // these same fixed codes would be refused from the second test on.
    ProductsTest::SetUp();
    create(body("Gula Pasir Gulaku", "GUL-1", unit("pcs", 1, "8992002000024", true)));
    create(body("Teh Lama", "TEH-9", unit("pcs", 1, "777", true)));
    exec("UPDATE products SET is_active = 0 WHERE name = 'Teh Lama'");
    // The product that the PUT requests change. The two before it hold the contested codes, one
    // active and one deactivated with its codes still in place.
    own_ = create(body("Gula Curah", "CUR-1", unit("pcs", 1, "111", true)));
  }
  // Every product and unit row, to see that a refusal wrote nothing.
  static std::string tables() {
    // Joining text with NULL gives NULL in SQLite, and group_concat leaves NULLs out, so without
    // COALESCE a product with no SKU or a unit with no barcode would vanish from the snapshot.
    // `updated_at` also reveals a row that was saved again with the same values.
    auto stmt = db().query(
        "SELECT (SELECT group_concat(id || name || COALESCE(sku, '-') || updated_at, ';') FROM "
        "products) || '|' || (SELECT group_concat(id || product_id || unit_name || "
        "conversion_factor || COALESCE(barcode, '-') || is_base, ';') FROM product_units)");
    EXPECT_TRUE(stmt.ok());
    if (!stmt) return "";
    auto row = stmt->step();
    return row && *row ? stmt->col_text(0) : "";
  }
  std::string own_;
};

TEST_F(OneCodeTest, ACodeHeldElsewhereIsRefusedNamingItsHolderAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::string sku;
    std::string units;
    std::string text;
  };
  // Carries no barcode, so in the rows that use it the SKU is the one code that can clash.
  const std::string pcs_one = unit("pcs", 1, "", true);
  // Each text is looked for inside the reply, so some rows stop before the advice at its end. When
  // two units of one product clash, the earlier one is reported and the later one is named as the
  // holder.
  const std::vector<Case> cases = {
      {"SKU against an SKU", "GUL-1", pcs_one,
       "SKU sudah digunakan: \"GUL-1\" sudah menjadi SKU produk \"Gula Pasir Gulaku\". Satu kode "
       "hanya untuk satu produk: ubah atau kosongkan SKU ini."},
      {"barcode against a barcode", "BARU-1", unit("pcs", 1, "8992002000024", true),
       "Barcode sudah digunakan: \"8992002000024\" (satuan \"pcs\") sudah menjadi barcode satuan "
       "\"pcs\" produk \"Gula Pasir Gulaku\". Satu barcode hanya untuk satu satuan: ubah atau "
       "kosongkan barcode satuan \"pcs\"."},
      {"SKU against another product's unit barcode", "8992002000024", pcs_one,
       "SKU sudah digunakan: \"8992002000024\" sudah menjadi barcode satuan \"pcs\" produk \"Gula "
       "Pasir Gulaku\"."},
      {"barcode against another product's SKU", "BARU-1", unit("pcs", 1, "GUL-1", true),
       "Barcode sudah digunakan: \"GUL-1\" (satuan \"pcs\") sudah menjadi SKU produk \"Gula Pasir "
       "Gulaku\". Satu kode hanya untuk satu produk: ubah atau kosongkan barcode satuan \"pcs\"."},
      {"two units of the product with one barcode", "BARU-1",
       unit("pcs", 1, "555", true) + "," + unit("dus", 12, "555", false),
       "Barcode sudah digunakan: \"555\" (satuan \"pcs\") sudah menjadi barcode satuan \"dus\" "
       "produk ini. Satu barcode hanya untuk satu satuan"},
      {"an inactive holder", "TEH-9", pcs_one,
       "SKU sudah digunakan: \"TEH-9\" sudah menjadi SKU produk \"Teh Lama\" (nonaktif)."},
      {"an inactive holder's barcode", "BARU-1", unit("pcs", 1, "777", true),
       "sudah menjadi barcode satuan \"pcs\" produk \"Teh Lama\" (nonaktif)."},
  };
  // Taken once for all fourteen requests, seven rows each sent as POST and PUT, so a write by any
  // of them also shows up in the checks that follow.
  const std::string before = tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool update : {false, true}) {
      SCOPED_TRACE(update ? "PUT" : "POST");
      // The PUT keeps the product's own name and changes just its codes and units; both ways of
      // saving must give the same refusal.
      auto res =
          update ? server().put("/products/" + own_, body("Gula Curah", c.sku, c.units), token())
                 : server().post("/products", body("Baru", c.sku, c.units), token());
      EXPECT_EQ(res.status, 400);
      EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
      EXPECT_EQ(tables(), before);
    }
  }
  // A product's SKU may be its own unit's barcode; its own codes sent back pass.
  create(body("Kopi Sachet", "899300", unit("sachet", 1, "899300", true)));
  // The SKU and barcode are already in the tables, held by this very product, so the search for a
  // holder has to leave out the product being saved.
  EXPECT_EQ(server()
                .put("/products/" + own_, body("Gula Curah", "CUR-1", unit("pcs", 1, "111", true)),
                     token())
                .status,
            200);
  // A save that leaves the units alone checks the SKU only.
  EXPECT_EQ(server().put("/products/" + own_, body("Gula Curah", "CUR-2", ""), token()).status,
            200);
}

TEST_F(OneCodeTest, AnAutomaticCodeSkipsTheCodesUnitsHold) {
  // The code is held as a unit's barcode and not as an SKU, so looking through the SKUs alone
  // would find it free.
  create(body("Label", "", unit("pcs", 1, "BRG-00007", true)));
  // Comes after the first create, because that product has no SKU either and would otherwise draw
  // number 7 itself. The next request then starts at 7, finds BRG-00007 taken and moves on to
  // BRG-00008.
  exec("UPDATE app_settings SET sku_auto_generate = 1, sku_next_seq = 7");
  auto res = server().post("/products", body("Berikutnya", "", unit("pcs", 1, "", true)), token());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().find("sku")->as_string(), "BRG-00008");
}

TEST_F(OneCodeTest, ABaseUnitCountsInOne) {
  const std::string before = tables();
  // Exactly one unit is marked as base, so the fault is its factor of 12 and nothing else; the
  // unit that does count in 1 is there but not marked.
  const std::string box_base = unit("pcs", 1, "", false) + "," + unit("dus", 12, "", true);
  auto created = server().post("/products", body("Minyak", "", box_base), token());
  EXPECT_EQ(created.status, 400);
  // The factor was sent as 12.000000, and the message must show it as plain 12.
  EXPECT_EQ(created.body,
            "Satuan dasar \"dus\" produk \"Minyak\" berkonversi 12, padahal satuan dasar harus "
            "berkonversi 1. Tandai satuan berkonversi 1 sebagai satuan dasar, atau ubah konversi "
            "\"dus\" menjadi 1.");
  auto updated = server().put("/products/" + own_, body("Gula Curah", "CUR-1", box_base), token());
  EXPECT_EQ(updated.status, 400);
  EXPECT_NE(updated.body.find("Satuan dasar \"dus\" produk \"Gula Curah\" berkonversi 12"),
            std::string::npos)
      << updated.body;
  EXPECT_EQ(tables(), before);

  // A product stored so (an older file) keeps its units until a save sends them.
  exec("UPDATE product_units SET conversion_factor = 24 WHERE product_id = '" + own_ + "'");
  EXPECT_EQ(server().put("/products/" + own_, body("Gula Curah 1", "CUR-1", ""), token()).status,
            200);
  // The save without units changed the name and left the factor of 24 as it was.
  EXPECT_EQ(count("SELECT conversion_factor FROM product_units WHERE product_id = ?", own_), 24);
  // Sending the stored 24 back is refused although it changes nothing: the rule looks at the units
  // in the request, not at whether they differ from the stored ones. The same request with a
  // factor of 1 then passes and brings the product into line.
  EXPECT_EQ(server()
                .put("/products/" + own_, body("Gula Curah", "CUR-1", unit("pcs", 24, "111", true)),
                     token())
                .status,
            400);
  EXPECT_EQ(server()
                .put("/products/" + own_, body("Gula Curah", "CUR-1", unit("pcs", 1, "111", true)),
                     token())
                .status,
            200);
}

}  // namespace
}  // namespace kvtest
