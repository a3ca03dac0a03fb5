// Product codes: the automatic counter, typed codes, the preview, and uniqueness when many
// products are created at once.
#include <set>
#include <thread>

#include "fixture.hpp"

namespace kvtest {
namespace {

// These tests set the mode and the counter by SQL on app_settings, then watch what the products
// routes answer.
class ProductCodesTest : public ProductsTest {
 protected:
  // A missing or null code comes back as the text "<null>", so a test can compare it directly. The
  // status check does not stop the test. The parsed reply needs its own variable because sku
  // points into it.
  std::string sku_of(const std::string& body) {
    auto res = server().post("/products", body, token());
    EXPECT_EQ(res.status, 200) << res.body;
    kv::json::Value reply = res.json();
    const auto* sku = reply.find("sku");
    return sku && sku->is_string() ? sku->as_string() : "<null>";
  }
  // Returns the raw reply, so callers compare the exact JSON text, key order included.
  std::string preview() {
    auto res = server().get("/products/next-sku", token());
    EXPECT_EQ(res.status, 200) << res.body;
    return res.body;
  }
};

TEST_F(ProductCodesTest, AutomaticCodesSkipHeldOnesAndReplaceTypedOnes) {
  exec("UPDATE app_settings SET sku_auto_generate = 1, sku_next_seq = 2");
  EXPECT_EQ(preview(), R"({"auto_generate":true,"sku":"BRG-00002"})");
  // Automatic mode is on, so this code comes from the counter at 2; the typed one is the same
  // text.
  create(R"({"name":"Held","product_type":"barang","sku":"BRG-00002"})");  // typed before
  // Winding the counter back makes its next number one that is already held. Creation must step
  // over 2, hand out 3 and store 4.
  exec("UPDATE app_settings SET sku_next_seq = 2");
  EXPECT_EQ(sku_of(R"({"name":"A1","product_type":"barang","sku":"ABC-1"})"), "BRG-00003");
  EXPECT_EQ(count("SELECT sku_next_seq FROM app_settings WHERE id = 1"), 4);
  EXPECT_EQ(preview(), R"({"auto_generate":true,"sku":"BRG-00004"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE sku = 'ABC-1'"), 0);
}

TEST_F(ProductCodesTest, TypedCodesAreTrimmedAndUniqueAcrossActiveAndInactive) {
  EXPECT_EQ(preview(), R"({"auto_generate":false,"sku":null})");
  EXPECT_EQ(sku_of(R"({"name":"M1","product_type":"barang","sku":"  KODE-1 "})"), "KODE-1");
  // A code of blanks only is stored as none, and the next product has none either: missing codes
  // do not collide.
  EXPECT_EQ(sku_of(R"({"name":"M2","product_type":"barang","sku":"   "})"), "<null>");
  EXPECT_EQ(sku_of(R"({"name":"M3","product_type":"barang"})"), "<null>");
  // Uniqueness is case-sensitive, so kode-1 may stand beside KODE-1.
  EXPECT_EQ(sku_of(R"({"name":"M4","product_type":"barang","sku":"kode-1"})"), "kode-1");
  exec("UPDATE products SET is_active = 0");
  // The second form reaches the server as a JSON tab escape, the code and a UTF-8 em space.
  // Trimming must remove both before the lookup, or the duplicate would slip through.
  for (const char* typed : {"KODE-1", "\\tKODE-1\xE2\x80\x83"}) {
    auto res = server().post(
        "/products", std::string(R"({"name":"M5","product_type":"barang","sku":")") + typed + "\"}",
        token());
    EXPECT_EQ(res.status, 400) << typed;
    EXPECT_EQ(res.body,
              "SKU sudah digunakan: \"KODE-1\" sudah menjadi SKU produk \"M1\" (nonaktif). Satu "
              "kode hanya untuk satu produk: ubah atau kosongkan SKU ini.");
  }
}

TEST_F(ProductCodesTest, UpdateChecksOtherProductsAndMayClearTheCode) {
  std::string a = create(R"({"name":"U1","product_type":"barang","sku":"U-1"})");
  create(R"({"name":"U2","product_type":"barang","sku":"U-2"})");
  // Automatic mode governs creation only: the updates below still keep, refuse or clear the code
  // as typed.
  exec("UPDATE app_settings SET sku_auto_generate = 1");
  // Sending a product's own code again is no clash, since the check leaves out the product being
  // updated.
  EXPECT_EQ(
      server()
          .put("/products/" + a, R"({"name":"U1","product_type":"barang","sku":"U-1"})", token())
          .status,
      200);
  auto taken = server().put("/products/" + a,
                            R"({"name":"U1","product_type":"barang","sku":"U-2"})", token());
  EXPECT_EQ(taken.status, 400);
  // Only the start is compared. The full stop straight after the name shows that an active holder
  // gets no "(nonaktif)" mark.
  EXPECT_EQ(taken.body.rfind("SKU sudah digunakan: \"U-2\" sudah menjadi SKU produk \"U2\".", 0),
            0u)
      << taken.body;
  EXPECT_EQ(
      server()
          .put("/products/" + a, R"({"name":"U1","product_type":"barang","sku":" "})", token())
          .status,
      200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE id = ? AND sku IS NULL", a), 1);
}

TEST_F(ProductCodesTest, ConcurrentCreationsGetDistinctCodes) {
  exec("UPDATE app_settings SET sku_auto_generate = 1, sku_next_seq = 500");
  // Each worker writes only its own slot, so no lock is needed, and the slots are read after the
  // joins.
  std::vector<std::string> codes(8);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&, i] {
      auto res = server().post("/products",
                               R"({"name":"Par)" + std::to_string(i) +
                                   R"(","product_type":"barang","base_unit_name":"pcs"})",
                               token());
      if (res.status == 200) codes[i] = res.json().find("sku")->as_string();
    });
  }
  for (auto& w : workers) w.join();
  std::set<std::string> distinct(codes.begin(), codes.end());
  EXPECT_EQ(distinct.size(), 8u);
  // A failed creation leaves its slot empty. Seven codes and one empty string would still count as
  // eight distinct values, so this check is needed too.
  EXPECT_FALSE(distinct.count(""));
  // Eight creations from 500 use 500 to 507, so 508 means no number was lost or skipped.
  EXPECT_EQ(count("SELECT sku_next_seq FROM app_settings WHERE id = 1"), 508);
}

}  // namespace
}  // namespace kvtest
