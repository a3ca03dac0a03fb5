// The product body through the strict decoder: refusals with their status and field path, and
// the order token -> body -> permission.
#include "fixture.hpp"

namespace kvtest {
namespace {

class ProductDecodeTest : public ProductsTest {};

// One request with the answer it must get. `what` labels the row in failure messages, and
// `contains` may match anywhere in the reply, so a row can pin a field path without spelling out
// the whole message.
struct DecodeCase {
  const char* what;
  std::string body;
  int status;
  std::string contains;  // in the reply text
};

TEST_F(ProductDecodeTest, RefusesBodiesThatDoNotFitTheRecord) {
  // A complete unit that stands before the faulty one, so the fault lies at index 1 and the reply
  // has to say `units[1].is_base`, which shows that the path counts elements from 0.
  const std::string unit_ok =
      R"({"unit_name":"pcs","conversion_factor":1,"is_base":true,"is_default_sale":true})";
  const std::vector<DecodeCase> cases = {
      {"duplicate member", R"({"name":"a","name":"b","product_type":"barang"})", 422,
       "duplicate field `name`"},
      {"fraction in a whole number",
       R"({"name":"a","product_type":"barang","tiers":[{"min_qty":1,"price_per_base_unit":5,"sort_order":1.5}]})",
       422, "tiers[0].sort_order"},
      {"whole value written as a real",
       R"({"name":"a","product_type":"barang","tiers":[{"min_qty":1,"price_per_base_unit":5,"sort_order":2.0}]})",
       422, "tiers[0].sort_order"},
      {"0/1 for a boolean",
       R"({"name":"a","product_type":"barang","units":[)" + unit_ok +
           R"(,{"unit_name":"dus","conversion_factor":12,"is_base":1,"is_default_sale":false}]})",
       422, "units[1].is_base"},
      {"missing boolean in a unit",
       R"({"name":"a","product_type":"barang","units":[{"unit_name":"pcs","conversion_factor":1,"is_base":true}]})",
       422, "missing field `is_default_sale`"},
      {"null conversion factor",
       R"({"name":"a","product_type":"barang","units":[{"unit_name":"pcs","conversion_factor":null,"is_base":true,"is_default_sale":true}]})",
       422, "units[0].conversion_factor"},
      {"number sent as text", R"({"name":"a","product_type":"barang","price_sell":"5000"})", 422,
       "price_sell"},
      {"missing required field", R"({"name":"a"})", 422, "missing field `product_type`"},
      {"tier without its price", R"({"name":"a","product_type":"barang","tiers":[{"min_qty":1}]})",
       422, "missing field `price_per_base_unit`"},
      {"empty array is too short", "[]", 422, "invalid length 0"},
      {"positional form too short", R"(["a", null, "barang"])", 422, "invalid length 3"},
      {"positional form too long",
       R"(["a", null, "barang", null, null, null, null, null, null, null, null, 1])", 400,
       "Failed to parse the request body as JSON"},
      {"a string body", R"("product")", 422, "struct ProductInput"},
      {"second value after the object", R"({"name":"a","product_type":"barang"} {})", 400,
       "Failed to parse the request body as JSON"},
  };
  for (const auto& c : cases) {
    auto res = server().post("/products", c.body, token());
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
    EXPECT_NE(res.body.find(c.contains), std::string::npos) << c.what << ": " << res.body;
    // Searching backwards from position 0 can match at index 0 alone, so this is a prefix test.
    // The 400 rows carry a different message and are left out.
    if (c.status == 422) {
      EXPECT_EQ(res.body.rfind("Failed to deserialize the JSON body into the target type: ", 0), 0u)
          << c.what;
    }
  }
  // SetUp leaves no active product, so a count of 0 means that none of the refused bodies left an
  // active row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE is_active = 1"), 0);
}

// Unknown members are passed over instead of refused: `is_active` false does not hide the product
// from the list, and the `image_path` that was sent is not stored.
TEST_F(ProductDecodeTest, AcceptsMinimalUnknownKeysAndPositionalForms) {
  create(R"({"name":"Minimal","product_type":"barang","is_active":false,"image_path":"../x"})");
  // Eleven elements are accepted, where the refusal cases send three and twelve. The sixth, 1500,
  // is read back as `price_sell`, as the real 1500.0 although it was sent whole.
  create(R"(["Positional", null, "barang", "pcs", 1000, 1500, null, null, null, null, null])");
  auto positional = listed("Positional");
  EXPECT_EQ(kv::json::dump(*positional.find("price_sell")), "1500.0");
  // The body holds no unit object, yet one unit is listed, so the server adds one itself.
  EXPECT_EQ(positional.find("units")->as_array().size(), 1u);
  auto minimal = listed("Minimal");
  EXPECT_TRUE(minimal.find("image_path")->is_null());
}

TEST_F(ProductDecodeTest, TokenComesFirstThenBodyThenPermission) {
  // The same unfit body goes out twice: without a token it gives 401, and with a token that may
  // not create products it gives 422. The cashier sees 403 only once the body decodes.
  const std::string bad = R"({"name":1})";
  EXPECT_EQ(server().post("/products", bad).status, 401);
  std::string cashier = login_role("kasir");
  auto refused = server().post("/products", bad, cashier);
  EXPECT_EQ(refused.status, 422) << refused.body;
  auto forbidden = server().post("/products", R"({"name":"x","product_type":"barang"})", cashier);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body, "Akses ditolak");
  // The token and the body are both acceptable here and Authorization is the one header passed,
  // which leaves the absent JSON content type as the ground for 415.
  auto no_json = server().request("POST", "/products", R"({"name":"x","product_type":"barang"})",
                                  {{"Authorization", "Bearer " + token()}});
  EXPECT_EQ(no_json.status, 415);
}

}  // namespace
}  // namespace kvtest
