// Making a sale: oldest-first costing, the all-or-nothing write, the checks before it, payment
// and the receivable of a credit sale, numbering, and the detail the receipt prints from.

#include <algorithm>

#include "core/util/dates.hpp"
#include "fixture.hpp"

namespace salestest {
namespace {

using SaleCreation = SalesTest;

// Follows one sale of goods and a service through the layers, the cost rows, the stock movement,
// the product's stock and the detail reply.
TEST_F(SaleCreation, GoodsLeaveTheOldestLayersFirst) {
  std::string p = product("Gula", 15000);
  // One karung is 2 base units and has its own price of 28000, below the 30000 that two base units
  // would cost.
  std::string kg = unit(p, "karung", 2, 28000);
  std::string older = layer(p, 3, 10000, "2024-01-01 08:00:00");
  std::string newer = layer(p, 5, 12000, "2024-01-02 08:00:00");
  std::string service = product("Antar", 5000, "jasa");

  std::string id =
      sold("[" + line(p, 2, "\"unit_id\": " + kvtest::quoted(kg)) + ", " + line(service, 1) + "]");
  // Two karung are 4 base units: the older layer gives all of its 3 and the newer one gives 1,
  // leaving 4 of its 5.
  EXPECT_EQ(lines("SELECT id, qty_remaining FROM inventory_layers WHERE product_id = '" + p +
                  "' ORDER BY created_at"),
            (std::vector<std::string>{older + "|0.0", newer + "|4.0"}));
  // One cost row for each layer drawn on, at that layer's own cost: 3 x 10000 and 1 x 12000. The
  // service has no layers, so it adds no row.
  EXPECT_EQ(
      lines("SELECT c.layer_id, c.qty_base, c.unit_cost, c.subtotal_cost FROM "
            "sale_item_costs c JOIN sale_items i ON c.sale_item_id = i.id WHERE i.sale_id = '" +
            id + "' ORDER BY c.rowid"),
      (std::vector<std::string>{older + "|3.0|10000.0|30000.0", newer + "|1.0|12000.0|12000.0"}));
  // The movement is a single row of -4 although two layers were used, and the service leaves none.
  EXPECT_EQ(lines("SELECT product_id, qty_base, movement_type, note FROM stock_movements WHERE "
                  "reference_id = '" +
                  id + "'"),
            (std::vector<std::string>{p + "|-4.0|sale|<null>"}));
  // The layers put 3 + 5 = 8 in stock, and 4 were sold.
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + p + "'"), 4);

  Value sale = detail(id);
  // 2 x 28000 for the goods and 5000 for the service. The goods are priced by the unit, not as 4 x
  // 15000.
  EXPECT_DOUBLE_EQ(sale.find("total")->as_double(), 61000);
  EXPECT_TRUE(sale.find("receivable_id")->is_null());
  EXPECT_TRUE(sale.find("due_date")->is_null());
  EXPECT_TRUE(sale.find("customer_name")->is_null());
  EXPECT_EQ(sale.find("created_by_name")->as_string(), "Administrator");
  // Lines by product name.
  const auto& items = sale.find("items")->as_array();
  ASSERT_EQ(items.size(), 2u);
  // The service was sent second but comes first, as "Antar" sorts before "Gula".
  EXPECT_EQ(items[0].find("product_name")->as_string(), "Antar");
  EXPECT_EQ(items[1].find("product_name")->as_string(), "Gula");
  EXPECT_TRUE(stock_consistent());
}

TEST_F(SaleCreation, AShortfallLeavesNothingOfTheSale) {
  std::string p = product("Teh", 4000);
  // Five in stock against two lines of 3, which need 6.
  layer(p, 5, 3000);
  std::string c = customer("Bu Ani");
  auto before = documents();
  // Each line fits alone; together they exceed the layers: the lines of one product are
  // checked together, and the text says what is left.
  auto res = sell("[" + line(p, 3) + ", " + line(p, 3) + "]",
                  "\"payment_method\": \"kredit\", \"customer_id\": " + kvtest::quoted(c));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok Teh tidak cukup: tersisa 5 pcs");
  // A credit sale is used so that the snapshot would also show a receivable left behind.
  EXPECT_EQ(documents(), before);
}

TEST_F(SaleCreation, TheExactRemainderOfALayerCanBeSold) {
  std::string p = product("Beras", 12000);
  // The unit has no price of its own; only its factor of 0.1 matters here.
  std::string ons = unit(p, "ons", 0.1, std::nullopt);
  layer(p, 0.3, 10000);
  // 3 x 0.1 is a hair above 0.3 in binary.
  std::string id = sold("[" + line(p, 3, "\"unit_id\": " + kvtest::quoted(ons)) + "]");
  EXPECT_FALSE(id.empty());
  // The tolerance that lets the sale through must not leave the layers and the product's stock
  // apart.
  EXPECT_TRUE(stock_consistent());
}

TEST_F(SaleCreation, RefusalsBeforeAnyWrite) {
  std::string p = product("Kopi", 5000);
  layer(p, 2, 4000);
  // Gives the cases a method that exists but is switched off, next to one that is unknown.
  sql("UPDATE payment_methods SET is_active = 0 WHERE id = 'qris'");
  std::string c = customer("Pak Budi");
  struct Case {
    std::string items, extra;
    int status;
    std::string message;
  };
  const std::string one = "[" + line(p, 1) + "]";
  // A blank method counts as not chosen, but " tunai" is not trimmed and so matches no method.
  // 2025-02-30 has the right form but is no real day. The unknown customer gets past the named
  // checks and is stopped by the foreign key, hence the 500; the snapshot below shows that it too
  // leaves nothing stored.
  const std::vector<Case> cases = {
      {"[" + line(p, 0) + "]", "", 400, "Qty item tidak valid"},
      {"[" + line(p, -1) + "]", "", 400, "Qty item tidak valid"},
      {"[" + line(p, 3) + "]", "", 400, "Stok Kopi tidak cukup: tersisa 2 pcs"},
      {one, "\"payment_method\": \" \\t\"", 400, "Metode bayar wajib dipilih"},
      {one, "\"payment_method\": \" tunai\"", 400, "Metode bayar tidak valid atau nonaktif"},
      {one, "\"payment_method\": \"qris\"", 400, "Metode bayar tidak valid atau nonaktif"},
      {one, "\"payment_method\": \"kredit\"", 400, "Pelanggan wajib untuk penjualan kredit"},
      {one,
       "\"payment_method\": \"kredit\", \"customer_id\": " + kvtest::quoted(c) +
           ", \"due_date\": \"\"",
       400, "Jatuh tempo tidak valid"},
      {one,
       "\"payment_method\": \"kredit\", \"customer_id\": " + kvtest::quoted(c) +
           ", \"due_date\": \"2025-02-30\"",
       400, "Jatuh tempo tidak valid"},
      {one, "\"customer_id\": \"no-such-customer\"", 500, "FOREIGN KEY constraint failed"},
  };
  // Taken once, after all seeding, and compared once after the loop, so no refusal may change the
  // rows of these tables.
  auto before = documents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra + " " + c.items);
    auto res = sell(c.items, c.extra);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find(c.message), std::string::npos) << res.body;
  }
  EXPECT_EQ(documents(), before);
}

TEST_F(SaleCreation, PaymentStatusAndTheReceivableOfACreditSale) {
  std::string p = product("Minyak", 20000);
  layer(p, 10, 15000);
  std::string c = customer("Toko Sinar");
  // A credit method with another id behaves as credit.
  sql("INSERT INTO payment_methods (id, name, is_credit) VALUES ('tempo', 'Tempo', 1)");
  struct Case {
    std::string method;
    double paid;
    std::string status;
    double change;
  };
  // Each sale totals 20000, so the status follows from the sum paid: 0 is unpaid, 5000 partial and
  // 20000 paid. The transfer of 30000 is paid with 10000 in change. The 10 in stock cover these
  // five sales and the one after the loop.
  for (const Case& k : std::vector<Case>{{"kredit", 0, "unpaid", 0},
                                         {"tempo", 5000, "partial", 0},
                                         {"kredit", 20000, "paid", 0},
                                         {"tunai", 20000, "paid", 0},
                                         {"transfer", 30000, "paid", 10000}}) {
    SCOPED_TRACE(k.method + " " + std::to_string(k.paid));
    auto res = sell("[" + line(p, 1) + "]", "\"payment_method\": " + kvtest::quoted(k.method) +
                                                ", \"paid_amount\": " + std::to_string(k.paid) +
                                                ", \"customer_id\": " + kvtest::quoted(c));
    ASSERT_EQ(res.status, 200) << res.body;
    Value reply = res.json();
    EXPECT_EQ(reply.find("payment_status")->as_string(), k.status);
    EXPECT_DOUBLE_EQ(reply.find("change_amount")->as_double(), k.change);
    std::string id = reply.find("id")->as_string();
    Value sale = detail(id);
    // The sum handed over is stored, change included: 30000 for the transfer and not 20000.
    EXPECT_DOUBLE_EQ(sale.find("paid_amount")->as_double(), k.paid);
    EXPECT_EQ(sale.find("customer_name")->as_string(), "Toko Sinar");
    // Decided by exclusion, so that "tempo" counts as credit along with "kredit".
    bool credit = k.method != "tunai" && k.method != "transfer";
    EXPECT_EQ(sale.find("receivable_id")->is_null(), !credit);
    if (credit) {
      // A credit sale gets a receivable even when it is paid in full at once; its status is then
      // "paid". No due date was sent, so the default one is expected both here and in the detail.
      EXPECT_EQ(lines("SELECT customer_id, amount, paid_amount, status, due_date FROM receivables "
                      "WHERE sale_id = '" +
                      id + "'"),
                (std::vector<std::string>{c + "|20000.0|" + real_text(k.paid) + "|" + k.status +
                                          "|" + kv::default_due_date()}));
      EXPECT_EQ(sale.find("due_date")->as_string(), kv::default_due_date());
    }
  }
  auto res = sell("[" + line(p, 1) + "]", "\"payment_method\": \"kredit\", \"customer_id\": " +
                                              kvtest::quoted(c) + ", \"due_date\": \"2030-01-31\"");
  ASSERT_EQ(res.status, 200);
  // A due date that is sent takes the place of the default.
  EXPECT_EQ(detail(res.json().find("id")->as_string()).find("due_date")->as_string(), "2030-01-31");
}

TEST_F(SaleCreation, ShortCashIsRefusedAndStoresNothing) {
  std::string p = product("Telur", 2000);
  layer(p, 100, 1500);
  // The tier begins at 10, so a single piece keeps the list price of 2000; the tier price would
  // give 1800 + 198 = 1998.
  tier(p, 10, std::nullopt, 1800, "10+", 0);
  set_tax(11, 1);
  std::string c = customer("Bu Tini");
  // One butir is 2,000 (no tier holds it) + 220 tax: the 1,998 of a tier-priced till is short.
  auto before = documents();
  // With a total of 2220, the third sum is 0.0002 short and still refused, while 2219.99995
  // further down, short by 0.00005, is accepted. The tolerance lies between the two. A transfer of
  // 0 shows that the rule covers other methods that are not credit.
  for (const std::string& extra :
       {std::string("\"paid_amount\": 1998"), std::string("\"paid_amount\": 1"),
        std::string("\"paid_amount\": 2219.9998"),
        std::string("\"payment_method\": \"transfer\", \"paid_amount\": 0")}) {
    SCOPED_TRACE(extra);
    auto res = sell("[" + line(p, 1) + "]", extra);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Jumlah bayar kurang dari total");
  }
  EXPECT_EQ(documents(), before);

  // Within the tolerance, exactly, above, and on credit (a down payment may be short).
  for (const std::string& extra :
       {std::string("\"paid_amount\": 2219.99995"), std::string("\"paid_amount\": 2220"),
        std::string("\"paid_amount\": 5000"),
        "\"payment_method\": \"kredit\", \"paid_amount\": 1, \"customer_id\": " +
            kvtest::quoted(c)}) {
    SCOPED_TRACE(extra);
    auto res = sell("[" + line(p, 1) + "]", extra);
    ASSERT_EQ(res.status, 200) << res.body;
    // The total is the same whatever was paid: being within the tolerance does not lower it to the
    // sum received.
    EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 2220);
  }
  EXPECT_TRUE(stock_consistent());
}

TEST_F(SaleCreation, SalesInOneSecondGetDistinctNumbers) {
  std::string p = product("Sabun", 3000, "jasa");
  // The current second and the next ones are taken already.
  std::string taken =
      "INSERT INTO sales (id, invoice_no, payment_method, created_by) "
      "SELECT hex(randomblob(8)), 'JL-' || strftime('%Y%m%d%H%M%S', 'now', '+' || "
      "n || ' seconds'), 'tunai', '" +
      user_id("owner") + "' FROM (SELECT 0 AS n UNION SELECT 1 UNION SELECT 2 UNION SELECT 3)";
  // These rows hold the numbers of the current second and the three after it, so a sale that
  // simply took the time as its number would collide. They need a real user id for `created_by`.
  sql(taken);
  std::vector<std::string> numbers;
  for (int i = 0; i < 3; ++i) {
    auto res = sell("[" + line(p, 1) + "]");
    ASSERT_EQ(res.status, 200) << res.body;
    numbers.push_back(res.json().find("invoice_no")->as_string());
    // "JL-" and 14 digits make 17 characters; the digit search starts at index 3 to pass over the
    // prefix.
    EXPECT_TRUE(numbers.back().size() == 17 && numbers.back().rfind("JL-", 0) == 0 &&
                numbers.back().find_first_not_of("0123456789", 3) == std::string::npos)
        << numbers.back();
  }
  // `std::unique` only finds equal neighbours, so the numbers are sorted first.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // Four seeded sales and three new ones, all with different numbers.
  EXPECT_EQ(number("SELECT COUNT(DISTINCT invoice_no) FROM sales"), 7);
}

TEST_F(SaleCreation, RolesAndTheOrderOfChecks) {
  std::string p = product("Pulsa", 10000, "jasa");
  const std::string body = "{\"items\": [" + line(p, 1) +
                           "], \"payment_method\": \"tunai\", "
                           "\"paid_amount\": 10000}";
  // Managers may view and edit sales but not make them; the body is read before that.
  EXPECT_EQ(server().post("/sales", body, token("manager")).status, 403);
  // The manager gets 422 for an incomplete body and 403 for a complete one, so the right is
  // checked after the body is read.
  EXPECT_EQ(server().post("/sales", "{\"items\": []}", token("manager")).status, 422);
  // Without a token even an empty object gets 401, so signing in is checked before the body.
  EXPECT_EQ(server().post("/sales", "{}", "").status, 401);
  auto made = server().post("/sales", body, token("kasir"));
  ASSERT_EQ(made.status, 200) << made.body;
  std::string id = made.json().find("id")->as_string();
  EXPECT_EQ(server().get("/sales/" + id, token("manager")).status, 200);
  // The sale exists and the body is complete, so each 403 can only come from the missing right.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/sales"}, {"GET", "/sales/" + id}, {"PUT", "/sales/" + id}}) {
    auto res = server().request(
        method, path, method == "GET" ? "" : body,
        {{"Authorization", "Bearer " + token("pembelian")}, {"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, 403) << method << " " << path;
    EXPECT_EQ(res.body, "Akses ditolak");
  }
  auto missing = server().get("/sales/no-such-sale", token());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Penjualan tidak ditemukan");
  // An empty cart is a sale of nothing.
  auto empty = sell("[]");
  // A sale with no lines is accepted, unlike a parked cart, which is refused when empty.
  ASSERT_EQ(empty.status, 200);
  EXPECT_TRUE(detail(empty.json().find("id")->as_string()).find("items")->as_array().empty());
}

}  // namespace
}  // namespace salestest
