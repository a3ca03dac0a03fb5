// Unit presets through the real server: trimming, case-insensitive uniqueness and order, and
// the delete guard over product units and base units.
#include "fixture.hpp"

namespace mdtest {
namespace {

using kv::json::dump;

using UnitPresets = MasterData;

// A failed status only marks the test as failed and the names are still returned, in the order the
// server sent them, so callers can compare positions.
std::vector<std::string> preset_names(const kvtest::Server& server, const std::string& token) {
  auto res = server.get("/unit-presets", token);
  EXPECT_EQ(res.status, 200) << res.body;
  return column(res, "name");
}

TEST_F(UnitPresets, CreateTrimsAndListsWithoutRegardToCase) {
  std::string id = create("/unit-presets", R"({"name":" \t Dozen\u3000 "})");
  EXPECT_EQ(dump(find_in_list("/unit-presets", id)), R"({"id":")" + id + R"(","name":"Dozen"})");
  create("/unit-presets", R"(["bal"])");  // the positional form of the record
  create("/unit-presets", R"({"name":"galon"})");

  auto names = preset_names(server(), owner());
  // Gives the index of a name, or names.size() when it is absent.
  auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Together with the two checks below this gives bal < Dozen < galon < size, so all three names
  // are present. Plain byte order would put the capital D of "Dozen" before "bal".
  ASSERT_LT(at("galon"), static_cast<long>(names.size()));
  EXPECT_LT(at("bal"), at("Dozen"));
  EXPECT_LT(at("Dozen"), at("galon"));
}

TEST_F(UnitPresets, CreateRefusals) {
  create("/unit-presets", R"({"name":"Ékor"})");
  // Counted after "Ékor" is stored, so the same figure after the refusals shows that none of them
  // added a row.
  std::int64_t before = count("SELECT COUNT(*) FROM unit_presets");
  struct Case {
    const char* body;
    int status;
    const char* text;  // whole body, or its start when it ends in ": "
  };
  const Case cases[] = {
      {R"({"name":""})", 400, "Nama satuan wajib diisi"},
      {R"({"name":" \t\n "})", 400, "Nama satuan wajib diisi"},
      {R"({"name":"PCS"})", 400, "Nama satuan sudah ada"},  // a default preset is "pcs"
      {R"({"name":" Dus "})", 400, "Nama satuan sudah ada"},
      {R"({})", 422, "Failed to deserialize the JSON body into the target type: "},
      {R"([])", 422, "Failed to deserialize the JSON body into the target type: "},
      {R"({"name":"a","name":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {R"(["a","b"])", 400, "Failed to parse the request body as JSON: "},
  };
  for (const auto& c : cases) {
    auto res = server().post("/unit-presets", c.body, owner());
    EXPECT_EQ(res.status, c.status) << c.body << " -> " << res.body;
    std::string text = c.text;
    // Texts ending in ": " are followed by parser detail, so only the start of the body is
    // compared; rfind at position 0 is a prefix test.
    if (text.size() > 2 && text.substr(text.size() - 2) == ": ") {
      EXPECT_EQ(res.body.rfind(text, 0), 0u) << res.body;
    } else {
      EXPECT_EQ(res.body, text);
    }
  }
  auto scalar = server().post("/unit-presets", R"("pcs")", owner());
  EXPECT_EQ(scalar.status, 422);
  EXPECT_NE(scalar.body.find("struct UnitPresetInput"), std::string::npos) << scalar.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM unit_presets"), before);

  // Only ASCII letters fold: a name that differs in the case of a non-ASCII letter is new.
  create("/unit-presets", R"({"name":"ékor"})");
}

TEST_F(UnitPresets, DeleteRefusedWhileAUnitOrBaseUnitBearsTheName) {
  std::string box = create("/unit-presets", R"({"name":"Box"})");
  std::string roll = create("/unit-presets", R"({"name":"Roll"})");
  std::string rim = create("/unit-presets", R"({"name":"Rim"})");
  // The product is inactive and its base unit differs from "Roll" in case and outer blanks, yet it
  // must still block the delete.
  sql("INSERT INTO products (id, name, product_type, base_unit_name, is_active) VALUES "
      "('p-kertas', 'Kertas', 'barang', ' rOLL ', 0)");
  sql("INSERT INTO product_units (id, product_id, unit_name, conversion_factor) VALUES "
      "('u-box', 'p-kertas', '  BOX ', 10)");

  for (const std::string& used : {box, roll}) {
    auto res = server().del("/unit-presets/" + used, owner());
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Satuan masih dipakai produk");
    EXPECT_FALSE(find_in_list("/unit-presets", used).is_null());
  }

  auto deleted = server().del("/unit-presets/" + rim, owner());
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true})");
  EXPECT_TRUE(find_in_list("/unit-presets", rim).is_null());

  // A repeated delete is answered with 404 instead of a second success.
  auto missing = server().del("/unit-presets/" + rim, owner());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Satuan tidak ditemukan");

  // Once no unit bears the name any more, the preset can go.
  sql("DELETE FROM product_units WHERE id = 'u-box'");
  // Only "Box" is released here: the product row still holds ' rOLL ' as its base unit.
  EXPECT_EQ(server().del("/unit-presets/" + box, owner()).status, 200);
}

}  // namespace
}  // namespace mdtest
