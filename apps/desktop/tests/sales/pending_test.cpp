// Parked carts: priced like a sale but touching no stock, restored once, limited in number.
#include "fixture.hpp"

namespace salestest {
namespace {

// Raw replies come from `park` and `restore` for tests of refusals; `parked` is for carts that
// must be accepted and gives an empty id otherwise.
class Parking : public SalesTest {
 protected:
  kvtest::Response park(const std::string& body, const std::string& role = "owner") {
    return server().post("/pending-sales", body, token(role));
  }
  std::string parked(const std::string& body) {
    auto res = park(body);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? res.json().find("id")->as_string() : "";
  }
  kvtest::Response restore(const std::string& id, const std::string& role = "owner") {
    return server().post("/pending-sales/" + id + "/restore", "", token(role));
  }
};

TEST_F(Parking, LinesArePricedAndNoStockMoves) {
  std::string p = product("Kopi", 5000);
  layer(p, 1, 4000);
  std::string c = customer("Bu Sari");
  // The zeros pad the product rows to the eight columns of a layer row, since UNION ALL needs
  // equal widths. One list then shows a change in either the layers or the stock figure.
  auto before = lines(
      "SELECT * FROM inventory_layers UNION ALL SELECT id, stock_base, 0, 0, 0, 0, "
      "0, 0 FROM products");
  // More than the stock, a fraction and a negative line subtotal are all kept as parked.
  auto res =
      park("{\"label\": \"Meja 3\", \"customer_id\": " + kvtest::quoted(c) + ", \"items\": [" +
           line(p, 2, "\"unit_price_override\": 1000, \"discount\": 300") + ", " + line(p, 0.5) +
           ", " + line(p, 1, "\"discount\": 6000") + "], \"discount\": 500}");
  ASSERT_EQ(res.status, 200) << res.body;
  // The lines are 2 x 1000 - 300 = 1700, 0.5 x 5000 = 2500 and 1 x 5000 - 6000 = -1000, together
  // 3200. The cart's own discount of 500 is stored beside the subtotal and not taken off it.
  EXPECT_DOUBLE_EQ(res.json().find("subtotal")->as_double(), 1700 + 2500 - 1000);
  EXPECT_EQ(
      lines("SELECT * FROM inventory_layers UNION ALL SELECT id, stock_base, 0, 0, 0, 0, 0, 0 "
            "FROM products"),
      before);

  auto list = server().get("/pending-sales", token("kasir"));
  ASSERT_EQ(list.status, 200) << list.body;
  Value carts = list.json();
  ASSERT_EQ(carts.as_array().size(), 1u);
  const Value& cart = carts.as_array()[0];
  // Pins the number of members, so a new or lost field in the listing shows up here.
  EXPECT_EQ(cart.as_object().size(), 11u);
  EXPECT_EQ(cart.find("label")->as_string(), "Meja 3");
  EXPECT_EQ(cart.find("customer_name")->as_string(), "Bu Sari");
  EXPECT_EQ(cart.find("parked_by_name")->as_string(), "Administrator");
  EXPECT_EQ(cart.find("item_count")->as_int(), 3);
  EXPECT_DOUBLE_EQ(cart.find("discount")->as_double(), 500);
  // The line was parked without a unit, so its unit id is null, the product's base unit name is
  // used and `qty_base` equals `qty`.
  EXPECT_EQ(kv::json::dump(cart.find("items")->as_array()[0]),
            "{\"discount\":300.0,\"product_id\":\"" + p +
                "\",\"product_name\":\"Kopi\",\"product_type\":\"barang\",\"qty\":2.0,"
                "\"qty_base\":2.0,\"subtotal\":1700.0,\"tier_label\":null,\"unit_id\":null,"
                "\"unit_name\":\"pcs\",\"unit_price\":1000.0}");

  // Taken back once, lines in the order parked, by any user with the right.
  std::string id = cart.find("id")->as_string();
  // The owner parked this cart and the cashier takes it back, so a cart is not tied to the user
  // who parked it.
  auto back = restore(id, "kasir");
  ASSERT_EQ(back.status, 200) << back.body;
  Value reply = back.json();
  EXPECT_EQ(reply.find("label")->as_string(), "Meja 3");
  EXPECT_EQ(reply.find("customer_id")->as_string(), c);
  EXPECT_DOUBLE_EQ(reply.find("discount")->as_double(), 500);
  ASSERT_EQ(reply.find("items")->as_array().size(), 3u);
  EXPECT_DOUBLE_EQ(reply.find("items")->as_array()[1].find("qty")->as_double(), 0.5);
  // The first restore removed the cart, which is why a second one finds nothing and the list is
  // empty afterwards.
  auto twice = restore(id);
  EXPECT_EQ(twice.status, 404);
  EXPECT_EQ(twice.body, "Pending tidak ditemukan");
  EXPECT_EQ(server().get("/pending-sales", token()).body, "[]");
}

TEST_F(Parking, RefusalsLeaveNothing) {
  std::string p = product("Teh", 3000, "jasa");
  struct Case {
    std::string body, role;
    int status;
    std::string message;
  };
  auto before = documents();
  // Several cases fix the order of the checks. A role without the right gets 422 for a body
  // lacking `items` but 403 for an empty cart, so the body's shape is checked first, then the
  // right, then the contents. The unknown product follows a good line, and the unknown customer
  // fails on the foreign key, so both would show a partly stored cart.
  for (const Case& c : std::vector<Case>{
           {R"({"items": []})", "owner", 400, "Keranjang kosong"},
           {"{\"items\": [" + line(p, 1) + ", " + line(p, 0) + "]}", "owner", 400,
            "Qty item tidak valid"},
           {R"({"items": []})", "pembelian", 403, "Akses ditolak"},
           {R"({"label": "x"})", "pembelian", 422, "missing field `items`"},
           {R"({"label": 5, "items": []})", "owner", 422, "expected a string"},
           {"5", "owner", 422, "struct PendingReq"},
           {"{\"items\": [" + line(p, 1) + ", " + line("no-such-product", 1) + "]}", "owner", 400,
            "no rows returned by a query that expected to return at least one row"},
           {"{\"customer_id\": \"nobody\", \"items\": [" + line(p, 1) + "]}", "owner", 500,
            "FOREIGN KEY constraint failed"}}) {
    SCOPED_TRACE(c.body);
    auto res = park(c.body, c.role);
    EXPECT_EQ(res.status, c.status);
    // Only a part of the body is matched, as some of these messages are fragments of a longer
    // text.
    EXPECT_NE(res.body.find(c.message), std::string::npos) << res.body;
  }
  // One comparison after the loop covers all the refusals together.
  EXPECT_EQ(documents(), before);
  auto gone = server().del("/pending-sales/no-such-cart", token());
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "Pending tidak ditemukan");
  EXPECT_EQ(restore("no-such-cart").status, 404);
  EXPECT_EQ(server().get("/pending-sales", token("pembelian")).status, 403);
}

TEST_F(Parking, TheShopHoldsAtMostTheLimit) {
  std::string p = product("Roti", 2000, "jasa");
  const std::string body = "{\"items\": [" + line(p, 1) + "]}";
  std::vector<std::string> ids;
  // Twenty carts fill the shop. The next is refused although another user sends it, so the limit
  // is counted across users.
  for (int i = 0; i < 20; ++i) ids.push_back(parked(body));
  auto full = park(body, "kasir");
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(full.body, "Maksimum pending tercapai");
  // The cashier may delete a cart of the owner's, and that frees one place: 20 - 1 + 1 is 20
  // again, so the owner's next attempt is refused.
  auto removed = server().del("/pending-sales/" + ids[3], token("kasir"));
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"success":true})");
  EXPECT_EQ(park(body, "kasir").status, 200);
  EXPECT_EQ(park(body).status, 400);
  // Each cart has one line, so equal counts show that the deleted cart's line went with it.
  EXPECT_EQ(number("SELECT COUNT(*) FROM pending_sales"), 20);
  EXPECT_EQ(number("SELECT COUNT(*) FROM pending_sale_items"), 20);
}

}  // namespace
}  // namespace salestest
