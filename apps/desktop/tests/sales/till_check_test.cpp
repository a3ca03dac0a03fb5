// The till's sale: sent with the total it shows, stored only at that total and only while every
// line is still on sale, else refused with the figures of now; the reply is the stored sale the
// receipt prints from; a refusal for stock names the product and what is left of it.

#include "core/util/number.hpp"
#include "fixture.hpp"

namespace salestest {
namespace {

using TillSale = SalesTest;

std::string expecting(double total) {
  return "\"expected_total\": " + kv::format_shortest(total);
}

TEST_F(TillSale, TheTotalShownSellsAndTheReplyIsTheStoredSale) {
  std::string p = product("Gula Pasir", 15500);
  layer(p, 10, 12000);
  auto res = sell("[" + line(p, 2) + "]", expecting(31000) + ", \"paid_amount\": 50000");
  ASSERT_EQ(res.status, 200) << res.body;
  Value reply = res.json();
  const std::string id = reply.find("id")->as_string();
  // Everything the receipt needs, as the detail gives it.
  EXPECT_EQ(reply, detail(id));
  EXPECT_DOUBLE_EQ(reply.find("total")->as_double(), 31000);
  EXPECT_DOUBLE_EQ(reply.find("change_amount")->as_double(), 19000);
  EXPECT_EQ(reply.find("payment_status")->as_string(), "paid");
  ASSERT_EQ(reply.find("items")->as_array().size(), 1u);
  EXPECT_EQ(reply.find("items")->as_array()[0].find("product_name")->as_string(), "Gula Pasir");
  EXPECT_FALSE(reply.find("created_at")->as_string().empty());
  // A speck of rounding is the same total.
  EXPECT_EQ(sell("[" + line(p, 1) + "]", expecting(15500.004)).status, 200);
  // Any other caller keeps the five members of a sale's answer.
  res = sell("[" + line(p, 1) + "]");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().as_object().size(), 5u);
}

TEST_F(TillSale, ATotalTheTillDidNotShowIsRefusedWithTheFiguresOfNow) {
  std::string p = product("Minyak", 25000);
  layer(p, 10, 20000);
  set_tax(11, 1);
  auto before = documents();
  // Quick cash of the old total: the total comes first, not the short payment.
  auto res = sell("[" + line(p, 4) + "]", expecting(100000) + ", \"paid_amount\": 100000");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.content_type(), "application/json");
  EXPECT_EQ(res.body, R"({"message":"Total penjualan berubah","tax_enabled":true,"tax_rate":11.0,)"
                      R"("total":111000.0,"unavailable":[]})");
  EXPECT_EQ(documents(), before);
  // Without the till's total the sale is priced as ever.
  EXPECT_EQ(sell("[" + line(p, 4) + "]").status, 200);
}

TEST_F(TillSale, LinesNoLongerOnSaleAreNamedAndNothingIsStored) {
  std::string ok = product("Teh", 4000);
  layer(ok, 10, 3000);
  std::string off = product("Aqua", 4000);
  layer(off, 10, 3000);
  std::string other = product("Kopi", 5000);
  std::string others_unit = unit(other, "dus", 10, 48000);
  std::string gone_unit = unit(ok, "pak", 5, 19000);
  sql("UPDATE products SET is_active = 0 WHERE id = '" + off + "'");
  sql("DELETE FROM product_units WHERE id = '" + gone_unit + "'");
  struct Case {
    std::string what, items, unavailable;
  };
  const std::vector<Case> cases = {
      {"switched off", "[" + line(ok, 1) + ", " + line(off, 1) + ", " + line(off, 2) + "]",
       "[\"" + off + "\"]"},
      {"deleted", "[" + line("no-such-product", 1) + "]", R"(["no-such-product"])"},
      {"another product's unit",
       "[" + line(ok, 1, "\"unit_id\": " + kvtest::quoted(others_unit)) + "]", "[\"" + ok + "\"]"},
      {"a unit removed", "[" + line(ok, 1, "\"unit_id\": " + kvtest::quoted(gone_unit)) + "]",
       "[\"" + ok + "\"]"},
  };
  auto before = documents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = sell(c.items, expecting(4000));
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, R"({"message":"Produk di keranjang tidak tersedia lagi","tax_enabled":)"
                        R"(false,"tax_rate":0.0,"total":null,"unavailable":)" +
                            c.unavailable + "}");
  }
  EXPECT_EQ(documents(), before);
  // Other callers are not the till: a switched-off product is priced and sold as ever.
  EXPECT_EQ(sell("[" + line(off, 1) + "]").status, 200);
}

TEST_F(TillSale, AStockRefusalNamesWhatIsLeftInTheProductsUnit) {
  std::string p = product("Beras", 12000);
  std::string sack = unit(p, "karung", 25, std::nullopt);
  sql("UPDATE products SET base_unit_name = 'kg' WHERE id = '" + p + "'");
  layer(p, 1234.5, 10000);
  auto res = sell("[" + line(p, 50, "\"unit_id\": " + kvtest::quoted(sack)) + "]");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok Beras tidak cukup: tersisa 1.234,5 kg");
  std::string bare = product("Es Batu", 2000);
  sql("UPDATE products SET base_unit_name = NULL WHERE id = '" + bare + "'");
  EXPECT_EQ(sell("[" + line(bare, 1) + "]").body, "Stok Es Batu tidak cukup: tersisa 0 unit");
}

}  // namespace
}  // namespace salestest
