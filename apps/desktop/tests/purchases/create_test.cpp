// Purchase creation: the line arithmetic and its cost layer, the payment state and payable of a
// credit purchase, the refusals in their order, numbering, and purchases made at once.
#include <algorithm>
#include <thread>

#include "core/util/dates.hpp"
#include "fixture.hpp"

namespace putest {
namespace {

using kvtest::num;
using kvtest::str;

using PurchaseCreate = PurchaseTest;

TEST_F(PurchaseCreate, CreditLineInUnitOfTwelveOpensOneLayerAndPayable) {
  // 2 dus at 60 make a total of 120; the 50 paid down leaves the purchase partial.
  auto reply = ok_post(
      "/purchases", purchase_body(supplier_id, {{mie.id, mie.unit_ids[1], 2, 60}}, "kredit", 50));
  std::string id = str(reply, "id");
  // The reply holds the id and the invoice number and nothing else.
  EXPECT_EQ(reply.as_object().size(), 2u) << kv::json::dump(reply);
  std::string number = str(reply, "invoice_no");
  // "BL-" plus 14 digits makes 17 characters.
  EXPECT_EQ(number.size(), 17u) << number;
  EXPECT_EQ(number.rfind("BL-", 0), 0u) << number;
  EXPECT_TRUE(std::all_of(number.begin() + 3, number.end(), ::isdigit)) << number;

  EXPECT_EQ(
      lines("SELECT supplier_id, subtotal, total, payment_method, payment_status, "
            "paid_amount, created_by FROM purchases"),
      std::vector<std::string>{supplier_id + "|120.0|120.0|kredit|partial|50.0|" + owner_id()});
  std::string line_id = text("SELECT id FROM purchase_items");
  EXPECT_EQ(lines("SELECT purchase_id, product_id, unit_id, product_name, unit_name, qty, "
                  "qty_base, unit_cost, subtotal FROM purchase_items"),
            std::vector<std::string>{id + "|" + mie.id + "|" + mie.unit_ids[1] +
                                     "|Mie|dus|2.0|24.0|60.0|120.0"});
  // The layer is kept in base units: 2 x 12 = 24 pcs at 60 / 12 = 5 each. Its source is the
  // purchase line, not the purchase, whereas the stock movement below refers to the purchase.
  EXPECT_EQ(lines("SELECT product_id, source_type, source_id, unit_cost, qty_initial, "
                  "qty_remaining FROM inventory_layers WHERE source_type = 'purchase'"),
            std::vector<std::string>{mie.id + "|purchase|" + line_id + "|5.0|24.0|24.0"});
  EXPECT_EQ(stock(mie.id), 24);
  EXPECT_EQ(lines("SELECT product_id, qty_base, movement_type, reference_id, note, created_by "
                  "FROM stock_movements"),
            std::vector<std::string>{mie.id + "|24.0|purchase|" + id + "|<null>|" + owner_id()});
  // The request carried no due date, so the payable takes the default one.
  EXPECT_EQ(lines("SELECT purchase_id, supplier_id, amount, paid_amount, due_date, status "
                  "FROM payables"),
            std::vector<std::string>{id + "|" + supplier_id + "|120.0|50.0|" +
                                     kv::default_due_date() + "|partial"});
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseCreate, PaymentStateFollowsTheExactCreditText) {
  struct Case {
    std::string method;
    double paid;
    std::string due;       // JSON, "" for absent
    std::string purchase;  // payment_status|paid_amount
    std::string payable;   // amount|paid_amount|due_date|status, "" for none
  };
  std::string later = kv::default_due_date();
  // Only the exact text "kredit" opens a payable. A capital letter, a trailing space or an empty
  // method counts as paid in full, and then the paid amount sent is replaced by the total: 40 and
  // even -5 become 100. The unreadable due date "besok" is ignored too.
  const Case cases[] = {
      {"kredit", 0, "", "unpaid|0.0", "100.0|0.0|" + later + "|unpaid"},
      {"kredit", 40, "null", "partial|40.0", "100.0|40.0|" + later + "|partial"},
      {"kredit", 100, "\"2024-02-29\"", "paid|100.0", "100.0|100.0|2024-02-29|paid"},
      {"Kredit", 40, "", "paid|100.0", ""},
      {"kredit ", 40, "", "paid|100.0", ""},
      {"", 0, "", "paid|100.0", ""},
      {"tunai", -5, "\"besok\"", "paid|100.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.paid) + " " + c.due);
    // 4 x 25 = 100 in every case, so only the method, the payment and the due date vary.
    std::string id = buy({{gula.id, gula.unit_ids[0], 4, 25}}, c.method, c.paid, c.due);
    EXPECT_EQ(
        text("SELECT payment_status || '|' || paid_amount FROM purchases WHERE id = '" + id + "'"),
        c.purchase);
    // With no payable there is no row, and the cases without one expect text() to give an empty
    // string.
    EXPECT_EQ(text("SELECT amount || '|' || paid_amount || '|' || due_date || '|' || status "
                   "FROM payables WHERE purchase_id = '" +
                   id + "'"),
              c.payable);
  }
}

TEST_F(PurchaseCreate, BlankUnitTakesTheBaseUnitElseTheLargest) {
  // Neither unit is marked as base, so the blank unit must fall to peti, whose factor of 300 beats
  // the 30 of tray. Gula has a base unit, and its unit of two blanks counts as empty.
  auto crate = product("Telur", {{"tray", 30, false}, {"peti", 300, false}});
  std::string id = buy({{gula.id, "  ", 3, 12000}, {crate.id, "", 1, 150000}});
  EXPECT_EQ(lines("SELECT unit_name, qty_base, subtotal FROM purchase_items WHERE purchase_id = '" +
                  id + "' ORDER BY product_name"),
            (std::vector<std::string>{"kg|3.0|36000.0", "peti|300.0|150000.0"}));
  // A zero quantity is a line without a layer and a movement of 0.
  std::string zero = buy({{gula.id, gula.unit_ids[1], 0, 5000}});
  EXPECT_EQ(
      lines("SELECT qty_base, subtotal FROM purchase_items WHERE purchase_id = '" + zero + "'"),
      std::vector<std::string>{"0.0|0.0"});
  // Both layers belong to the first purchase; the line of zero added none.
  EXPECT_EQ(number("SELECT COUNT(*) FROM inventory_layers WHERE source_type = 'purchase'"), 2);
  EXPECT_EQ(text("SELECT qty_base FROM stock_movements WHERE reference_id = '" + zero + "'"),
            "0.0");
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseCreate, RefusalsComeInOrderAndWriteNothing) {
  // One valid purchase beforehand fills the tables, so the comparison below would also notice
  // changed rows; it is the single purchase counted at the end.
  buy({{gula.id, gula.unit_ids[0], 5, 10000}});
  auto service = product("Ongkir", {{"kali", 1, true}}, "jasa");
  auto bare = product("Tanpa Satuan", {});
  const Item good{gula.id, gula.unit_ids[0], 1, 10000};
  struct Case {
    std::string body;
    std::string message;
  };
  // Bodies with two faults fix the order of the checks. A blank supplier is reported before
  // missing items, and missing items before an unknown supplier. A bad quantity comes before a bad
  // price, and a bad price before an unknown product. Cases that put a good line first show that
  // one valid line does not let the rest through.
  const Case cases[] = {
      {purchase_body(" \t", {}), "Supplier wajib diisi"},
      {purchase_body("tidak-ada", {}), "Minimal satu item"},
      {purchase_body(" " + supplier_id, {good}), "Supplier tidak ditemukan"},
      {purchase_body(supplier_id, {good, {"tidak-ada", "", 1, 1}}), "Produk tidak ditemukan"},
      {purchase_body(supplier_id, {good, {service.id, "", 1, 1}}), "Jasa tidak bisa dibeli"},
      {purchase_body(supplier_id, {{gula.id, mie.unit_ids[0], 1, 1}}),
       "Satuan tidak valid untuk produk Gula"},
      {purchase_body(supplier_id, {{bare.id, " ", 1, 1}}),
       "Satuan tidak ditemukan untuk produk Tanpa Satuan"},
      {purchase_body(supplier_id, {good, {gula.id, "", -1, 100}}), "Qty item tidak valid"},
      {purchase_body(supplier_id, {{gula.id, "", -1, -100}}), "Qty item tidak valid"},
      {purchase_body(supplier_id, {{"tidak-ada", "", 1, -0.5}}), "Harga beli tidak valid"},
      {purchase_body(supplier_id, {good}, "kredit", -1), "Uang muka tidak valid"},
      {purchase_body(supplier_id, {good}, "kredit", 1e9), "Uang muka melebihi total"},
      {purchase_body(supplier_id, {good}, "kredit", 0, "\"2024-02-30\""),
       "Jatuh tempo tidak valid"},
      {purchase_body(supplier_id, {good}, "kredit", 0, "\"\""), "Jatuh tempo tidak valid"},
      {purchase_body(supplier_id, {good}, "kredit", 0, "\"2024-06-01 10:00:00\""),
       "Jatuh tempo tidak valid"},
  };
  // Includes the stock of the products, so a refusal that had already raised stock would show up.
  auto before = trade_rows();
  for (const auto& c : cases) {
    auto res = server().post("/purchases", c.body, owner());
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.body, c.message) << c.body;
  }
  EXPECT_EQ(trade_rows(), before);
  EXPECT_EQ(num(ok_get("/purchases"), "total"), 1);
}

TEST_F(PurchaseCreate, TokenBodyAndPermissionComeFirst) {
  // This body parses but names an unknown product. The cashier gets 403 for it, so permission is
  // checked before the products are.
  std::string unknown_products = purchase_body(supplier_id, {{"tidak-ada", "", 1, 1}});
  EXPECT_EQ(server().post("/purchases", "bukan json").status, 401);
  auto kasir = server().post("/purchases", unknown_products, token("kasir"));
  EXPECT_EQ(kasir.status, 403);
  EXPECT_EQ(kasir.body, "Akses ditolak");
  // unit_id must be present; paid_amount too, even for cash.
  auto no_unit = server().post(
      "/purchases",
      R"({"supplier_id":"x","items":[{"product_id":"p","qty":1,"unit_cost":1}],"payment_method":"tunai","paid_amount":0})",
      token("kasir"));
  EXPECT_EQ(no_unit.status, 422) << no_unit.body;
  EXPECT_NE(no_unit.body.find("items[0]"), std::string::npos) << no_unit.body;
  auto no_paid = server().post(
      "/purchases", R"({"supplier_id":"x","items":[],"payment_method":"tunai"})", owner());
  EXPECT_EQ(no_paid.status, 422) << no_paid.body;
  auto buyer = server().post("/purchases", purchase_body(supplier_id, {{gula.id, "", 1, 1}}),
                             token("pembelian"));
  EXPECT_EQ(buyer.status, 200) << buyer.body;
}

TEST_F(PurchaseCreate, PurchasesOfOneSecondEachGetTheirOwnNumber) {
  // The current second is already taken: the purchase takes a later free one.
  std::string taken = "BL-" + text("SELECT strftime('%Y%m%d%H%M%S', 'now')");
  db().exec(
      "INSERT INTO purchases (id, invoice_no, supplier_id, payment_method, created_by) "
      "VALUES ('lama', '" +
      taken + "', '" + supplier_id + "', 'tunai', '" + owner_id() + "')");
  std::vector<std::string> numbers{taken};
  // These requests can fall within one second, so they compete with each other for a number as
  // well as with the taken one.
  for (int i = 0; i < 3; ++i) {
    auto reply = ok_post("/purchases", purchase_body(supplier_id, {{gula.id, "", 1, 100}}));
    numbers.push_back(str(reply, "invoice_no"));
  }
  // std::unique only finds neighbouring duplicates, so the numbers must be sorted first.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
  EXPECT_EQ(number("SELECT COUNT(*) FROM purchases"), 4);
}

TEST_F(PurchaseCreate, EightAtOnceOfOneProduct) {
  constexpr int kClients = 8;
  std::vector<kvtest::Response> replies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value, because the loop changes it while the threads run; each
    // thread fills its own slot of the presized vector.
    threads.emplace_back([&, i] {
      replies[i] = server().post(
          "/purchases",
          purchase_body(supplier_id, {{mie.id, mie.unit_ids[1], 1, 1200}, {mie.id, "", 3, 110}}),
          owner());
    });
  }
  // All replies are complete only after this, so nothing reads them earlier.
  for (auto& t : threads) t.join();
  std::vector<std::string> numbers;
  for (const auto& res : replies) {
    ASSERT_EQ(res.status, 200) << res.body;
    numbers.push_back(str(res.json(), "invoice_no"));
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // Each request brings 1 dus and 3 pcs, 12 + 3 = 15, so eight give 120. A lost update between two
  // requests would leave less.
  EXPECT_EQ(stock(mie.id), kClients * 15);
  // Two lines of the same product are not merged: each keeps its own layer and movement, 16 of
  // each in all.
  EXPECT_EQ(number("SELECT COUNT(*) FROM inventory_layers WHERE source_type = 'purchase'"),
            2 * kClients);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements"), 2 * kClients);
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace putest
