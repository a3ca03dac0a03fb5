// The unit save behind creation and update: ids resolved by id or by name, units dropped
// only when no document line names them.
#include "fixture.hpp"

namespace kvtest {
namespace {

// Sends product updates over HTTP to a test server and checks both the answer and the rows left in
// product_units. The tests create products, read the generated unit ids from the table, send an
// update and then count or read rows again. Ids have to be read before the update, since
// afterwards they are the proof that a unit was carried on and not made anew. Refusals are
// compared by their exact text, and the stored rows are then checked to be as they were.
class ProductUnitsTest : public ProductsTest {
 protected:
  // A goods product with the units "pcs" (base) and "dus"; answers its id.
  std::string two_unit_product(const std::string& name) {
    // The name is spliced into the JSON as it stands, so it must hold no quote or backslash. Only
    // "dus" brings a price_sell of its own; "pcs" leaves it out.
    return create(R"({"name":")" + name + R"(","product_type":"barang","price_sell":1000,"units":[
      {"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":true},
      {"unit_name":"dus","conversion_factor":12,"price_sell":11000,"is_base":false,"is_default_sale":false}]})");
  }
  std::string unit_id(const std::string& product_id, const std::string& name) {
    // The unit name becomes part of the SQL text and only the product id is bound, so a name with
    // a single quote would break the query.
    return text("SELECT id FROM product_units WHERE product_id = ? AND unit_name = '" + name + "'",
                product_id);
  }
  Response put_units(const std::string& id, const std::string& name, const std::string& units) {
    // `units` must be a complete JSON array. The body carries no price_sell, so an update through
    // this helper leaves the product without a selling price, which the NULL check in the first
    // test relies on.
    return server().put(
        "/products/" + id,
        R"({"name":")" + name + R"(","product_type":"barang","units":)" + units + "}", token());
  }
};

TEST_F(ProductUnitsTest, UnitsCarryOnByIdOrByNameKey) {
  std::string id = two_unit_product("Gula");
  std::string pcs = unit_id(id, "pcs");
  std::string dus = unit_id(id, "dus");
  // "pcs" comes back without id under another case and blanks; "dus" keeps its id and is renamed.
  auto res = put_units(
      id, "Gula",
      R"([
      {"unit_name":" PCS ","conversion_factor":1,"is_base":true,"is_default_sale":true},
      {"id":")" +
          dus +
          R"(","unit_name":"karton","conversion_factor":24,"is_base":false,"is_default_sale":false},
      {"unit_name":"Pack","conversion_factor":6,"is_base":false,"is_default_sale":false},
      {"unit_name":"pack","conversion_factor":6,"is_base":false,"is_default_sale":false}])");
  ASSERT_EQ(res.status, 200) << res.body;
  // The old id under the new name shows the row was updated in place and the blanks around the
  // name were cut off.
  EXPECT_EQ(unit_id(id, "PCS"), pcs);
  EXPECT_EQ(unit_id(id, "karton"), dus);
  // Two units carried on plus "Pack" and "pack": the name key ties an entry to a stored unit, but
  // does not merge two new entries of one list.
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", id), 4);
  // Without price_sell of its own a base unit takes the product's (here absent: NULL).
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE id = ? AND price_sell IS NULL", pcs),
            1);
}

TEST_F(ProductUnitsTest, DroppedUnitIsDeletedUnlessADocumentNamesIt) {
  std::string id = two_unit_product("Minyak");
  std::string dus = unit_id(id, "dus");
  // Leaves "dus" out, which asks for its removal; both halves of the test send this same list.
  const std::string only_pcs =
      R"([{"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":true}])";
  // The sale line has to exist before the update: it is the document that holds on to "dus".
  add_sale_line(id, dus);
  auto refused = put_units(id, "Minyak baru", only_pcs);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "Satuan \"dus\" tidak dapat dihapus karena sudah digunakan dalam transaksi");
  // The whole update is undone, the product row included.
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", id), 2);
  EXPECT_EQ(text("SELECT name FROM products WHERE id = ?", id), "Minyak");

  // The same list on a product no document names: here "dus" really goes and one unit is left.
  std::string other = two_unit_product("Tepung");
  ASSERT_EQ(put_units(other, "Tepung", only_pcs).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", other), 1);
}

TEST_F(ProductUnitsTest, RefusalsOfTheUnitList) {
  std::string id = two_unit_product("Garam");
  std::string other = two_unit_product("Merica");
  const std::string borrowed = unit_id(other, "dus");
  // Each case is a unit list and the exact text refusing it; the status is 400 throughout.
  struct Case {
    const char* what;
    std::string units;
    std::string text;
  };
  // Entries with blank names are dropped before counting, so a list of only such entries gets the
  // text of the empty list. The index in the texts counts from 0: units[1] is the second entry.
  // "u-x" is stored nowhere, so that clash arises within the list itself.
  const std::vector<Case> cases = {
      {"empty list", "[]", "Produk harus memiliki minimal satu satuan"},
      {"only blank names",
       R"([{"unit_name":"  ","conversion_factor":1,"is_base":true,"is_default_sale":true}])",
       "Produk harus memiliki minimal satu satuan"},
      {"zero factor",
       R"([{"unit_name":"pcs","conversion_factor":0,"is_base":true,"is_default_sale":true}])",
       "Konversi satuan harus lebih dari 0"},
      // A unit's id is its primary key: another product's would take that unit over.
      {"another product's unit id",
       R"([{"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":true},)"
       R"({"id":")" +
           borrowed +
           R"(","unit_name":"karton","conversion_factor":24,"is_base":false,"is_default_sale":false}])",
       "units[1]: Satuan \"karton\" memakai id \"" + borrowed +
           "\" milik satuan \"dus\" produk \"Merica\". Kosongkan id satuan ini agar dibuat "
           "sebagai satuan baru."},
      {"one id twice",
       R"([{"id":"u-x","unit_name":"sachet","conversion_factor":1,"is_base":true,)"
       R"("is_default_sale":true},{"id":"u-x","unit_name":"karton","conversion_factor":24,)"
       R"("is_base":false,"is_default_sale":false}])",
       "units[1]: Satuan \"karton\" memakai id \"u-x\" yang sudah dipakai satuan \"sachet\" di "
       "produk ini. Kosongkan id salah satunya agar dibuat sebagai satuan baru."},
  };
  for (const auto& c : cases) {
    // The changed product name would betray an update that wrote the product row before refusing
    // the units.
    auto res = put_units(id, "Garam diganti", c.units);
    EXPECT_EQ(res.status, 400) << c.what;
    EXPECT_EQ(res.body, c.text) << c.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_units WHERE product_id = ?", id), 2);
  EXPECT_EQ(text("SELECT name FROM products WHERE id = ?", id), "Garam");
  // The borrowed id still belongs to the product it was taken from.
  EXPECT_EQ(text("SELECT product_id FROM product_units WHERE id = ?", borrowed), other);
}

TEST_F(ProductUnitsTest, ServiceUnitRenamedOnlyWhileUnused) {
  std::string id = create(R"({"name":"Cuci","product_type":"jasa"})");
  // A service created without any unit list still gets one unit, named "unit".
  std::string unit = unit_id(id, "unit");
  ASSERT_FALSE(unit.empty());
  add_sale_line(id, unit);
  auto res =
      server().put("/products/" + id,
                   R"({"name":"Cuci","product_type":"jasa","base_unit_name":"kali"})", token());
  // The request looks like a rename, yet it gets the deletion refusal: "kali" matches no stored
  // unit, so "unit" would have to go while a sale line names it.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Satuan \"unit\" tidak dapat dihapus karena sudah digunakan dalam transaksi");
  EXPECT_EQ(unit_id(id, "unit"), unit);
}

}  // namespace
}  // namespace kvtest
