// The master-data document as POST /backup/import decodes it: forms, paths, duplicates, the
// array form, the version rule, and the order of the checks.
#include <chrono>

#include "fixture.hpp"
#include "support/raw_http.hpp"

namespace bktest {

namespace {

class ImportDecoding : public BackupTest {};

struct DecodeCase {
  std::string label;
  std::string body;
  int status;
  std::string text;  // contained in the reply body
};

}  // namespace

TEST_F(ImportDecoding, EveryFormRuleOfTheDocument) {
  const std::string zeros =
      R"({"categories":0,"customers":0,"expense_categories":0,"products":0,"suppliers":0,)"
      R"("unit_presets":0})";
  const std::string zero_counts =
      R"({"added":)" + zeros + R"(,"changed":)" + zeros + R"(,"imported":)" + zeros +
      R"(,"message":"Restore data berhasil","skipped":)" + zeros +
      R"(,"success":true,"unchanged":)" + zeros + R"(,"units_kept":[]})";
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::vector<DecodeCase> cases = {
      {"empty object", "{}", 200, zero_counts},
      {"null version and lists", R"({"version":null,"categories":null})", 200, zero_counts},
      {"version 1", R"({"version":1})", 200, zero_counts},
      {"version 2", R"({"version":2})", 400, "Versi file backup tidak didukung"},
      {"version 1.0", R"({"version":1.0})", 422, shape + "version: invalid type"},
      {"version as text", R"({"version":"1"})", 422, shape + "version: invalid type"},
      {"flag as number", R"({"categories":[{"name":"A","is_active":1}]})", 422,
       shape + "categories[0].is_active: invalid type: integer `1`, expected a boolean"},
      {"fraction for an integer", R"({"suppliers":[{"name":"S","payment_terms_days":30.5}]})", 422,
       shape + "suppliers[0].payment_terms_days: invalid type"},
      {"whole fraction for an integer",
       R"({"products":[{"name":"P","product_type":"barang","tiers":[{"sort_order":2.0}]}]})", 422,
       shape + "products[0].tiers[0].sort_order: invalid type"},
      {"unit without its name",
       R"({"products":[{"name":"P","product_type":"barang","units":[{"conversion_factor":1}]}]})",
       422, shape + "products[0].units[0]: missing field `unit_name`"},
      {"product without its type", R"({"products":[{"name":"P"}]})", 422,
       shape + "products[0]: missing field `product_type`"},
      {"required name as null", R"({"customers":[{"name":null}]})", 422,
       shape + "customers[0].name: invalid type: null"},
      {"declared member twice", R"({"categories":[{"name":"A","name":"B"}]})", 422,
       shape + "categories[0]: duplicate field `name`"},
      {"list as an object", R"({"customers":{"name":"A"}})", 422,
       shape + "customers: invalid type: map, expected a sequence"},
      {"short array form", R"({"categories":[["id-1","A","barang"]]})", 422,
       "expected struct CategoryRow with 4 elements"},
      {"long array form", R"({"unit_presets":[[null,"kg","x"]]})", 400, "trailing characters"},
      {"not JSON", "{", 400, "Failed to parse the request body as JSON"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = server().post("/backup/import", c.body, token());
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
  }
  EXPECT_EQ(db().count("customers"), 0);
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM categories WHERE name IN ('A', 'B')"), "0");
}

TEST_F(ImportDecoding, WhatTheDecoderLetsThrough) {
  // Extra and ignored members, a whole number for a real, a tier without members, a null flag,
  // and every record (the document itself too) in its array form.
  const std::string body = R"({
    "exported_at": "2025-03-01T08:15:42+00:00", "store_name": "X", "store_address": "",
    "customers": [{"name": "Pak Budi", "credit_limit": 500000, "created_at": "x", "created_at": "y"}],
    "categories": [{"name": "Lepas", "is_active": null}, ["cat-arr", "Larik", "jasa", false]],
    "products": [{"name": "Gula", "product_type": "barang", "category_name": "?",
                  "tiers": [{}, {"id": "t", "product_id": "p", "min_qty": 5}],
                  "units": [{"unit_name": "kg", "product_id": "p", "is_base": true}]}]
  })";
  auto res = server().post("/backup/import", body, token());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(db().scalar("SELECT credit_limit FROM customers WHERE name = 'Pak Budi'"), "500000.0");
  EXPECT_EQ(db().scalar("SELECT for_type || is_active FROM categories WHERE id = 'cat-arr'"),
            "jasa0");
  EXPECT_EQ(db().scalar("SELECT is_active FROM categories WHERE name = 'Lepas'"), "1");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM price_tiers t JOIN products p ON p.id = "
                        "t.product_id WHERE p.name = 'Gula'"),
            "2");

  auto array_doc = server().post(
      "/backup/import", R"([1, null, [["pr-arr", "krat"]], null, null, null, null])", token());
  EXPECT_EQ(array_doc.status, 200) << array_doc.body;
  EXPECT_EQ(db().scalar("SELECT name FROM unit_presets WHERE id = 'pr-arr'"), "krat");
}

TEST_F(ImportDecoding, ChecksComeInTheirOrder) {
  const std::string bad_body = R"({"categories":[{"name":1}]})";
  // The token, then (a large upload, judged on its head) the permission, then the body, then
  // the version.
  EXPECT_EQ(server().post("/backup/import", bad_body).status, 401);
  auto refused = server().post("/backup/import", bad_body, token("kasir"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Akses ditolak");
  EXPECT_EQ(server().post("/backup/import", bad_body, token()).status, 422);
  auto wrong_type =
      server().request("POST", "/backup/import", "{}",
                       {{"Authorization", "Bearer " + token()}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(wrong_type.status, 415);
  EXPECT_EQ(wrong_type.body, "Expected request with `Content-Type: application/json`");
}

TEST_F(ImportDecoding, DocumentsUpToTheImportLimitAreImported) {
  std::string body = R"({"customers":[)";
  const std::string address(1000, 'a');
  for (int i = 0; i < 3000; ++i) {
    if (i) body += ',';
    body += R"({"name":"Pelanggan )" + std::to_string(i) + R"(","address":")" + address + "\"}";
  }
  body += "]}";
  ASSERT_GT(body.size(), 2u * 1024 * 1024);
  auto res = server().post("/backup/import", body, token());
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
  EXPECT_EQ(db().count("customers"), 3000);

  // A wrong-typed value of 5 MB is named by its first 100 characters, not sent back whole.
  const std::string long_text(5 * 1024 * 1024, 'x');
  auto wrong = server().post(
      "/backup/import",
      R"({"products":[{"name":"P","product_type":"barang","price_sell":")" + long_text + "\"}]}",
      token());
  EXPECT_EQ(wrong.status, 422);
  EXPECT_LT(wrong.body.size(), 400u) << wrong.body.substr(0, 400);
  EXPECT_NE(wrong.body.find("products[0].price_sell: invalid type: string \"" +
                            long_text.substr(0, 100) + "\"... (5242880 characters), expected f64"),
            std::string::npos)
      << wrong.body.substr(0, 400);

  // A document past the bound of before (32 MiB) is taken whole.
  const std::string large = R"({"version":1,"store_name":")" + std::string(33u << 20, 'a') +
                            R"(","categories":[{"id":"c-besar","name":"Minuman Besar"}]})";
  auto taken = server().post("/backup/import", large, token());
  ASSERT_EQ(taken.status, 200) << taken.body.substr(0, 300);
  EXPECT_EQ(db().scalar("SELECT name FROM categories WHERE id = 'c-besar'"),
            std::optional<std::string>("Minuman Besar"));

  // The import's own limit still holds: a body past it is refused on its head, saying its size
  // and the bound. Only the head is sent: a client still writing 128 MB on a busy machine meets
  // the server's close after its answer, and a client that writes before it reads never sees
  // that answer.
  const std::size_t huge = (128u << 20) + 20;
  kvtest::RawConnection conn(server().port());
  ASSERT_TRUE(
      conn.send("POST /backup/import HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Authorization: Bearer " +
                token() + "\r\nContent-Length: " + std::to_string(huge) + "\r\n\r\n"));
  auto refused = conn.read_response(std::chrono::seconds(60));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body,
            "Data impor terlalu besar (128,1 MB): server menerima impor data master sampai 128 MB. "
            "Bagi datanya menjadi beberapa file, lalu impor satu per satu.");
  EXPECT_EQ(db().count("customers"), 3000);
}

}  // namespace bktest
