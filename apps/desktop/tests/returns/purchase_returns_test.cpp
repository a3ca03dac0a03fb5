// Purchase returns: creation, edit and deletion through the real server, with the layers, stock,
// movements and payables they leave behind.
#include "core/json/value.hpp"
#include "core/startup/repairs.hpp"
#include "core/util/number.hpp"
#include "fixture.hpp"

namespace rettest {
namespace {

using kvtest::num;
using kvtest::str;

using PurchaseReturns = ReturnsTest;

TEST_F(PurchaseReturns, TakeTheLinesOwnLayerFirstThenTheNewest) {
  std::string first = buy({{mie.id, 10, 1000}});
  buy({{mie.id, 10, 2000}});
  buy({{mie.id, 10, 3000}});
  sell({{mie.id, 8, 5000}});  // the first layer keeps 2
  std::string line = purchase_line(first, mie.id);

  auto res = post("/purchases/" + first + "/returns", purchase_return_body({{line, 5}}));
  ASSERT_EQ(res.status, 200) << res.body;
  Value detail = res.json();
  std::string id = str(detail, "id");
  EXPECT_EQ(str(detail, "return_no").size(), 17u);
  EXPECT_EQ(str(detail, "purchase_invoice_no"),
            text("SELECT invoice_no FROM purchases WHERE id = '" + first + "'"));
  EXPECT_EQ(str(detail, "supplier_name"), "Sumber Jaya");
  EXPECT_EQ(num(detail, "total"), 5000);
  EXPECT_EQ(detail.find("refund_method"), nullptr);

  EXPECT_EQ(layers(mie.id),
            (std::vector<std::string>{"purchase|10.0|0.0|1000.0", "purchase|10.0|10.0|2000.0",
                                      "purchase|10.0|7.0|3000.0"}));
  EXPECT_EQ(lines("SELECT qty_base, unit_cost FROM purchase_return_item_costs ORDER BY unit_cost"),
            (std::vector<std::string>{"2.0|1000.0", "3.0|3000.0"}));
  EXPECT_EQ(stock(mie.id), 17);
  EXPECT_EQ(movements(id), (std::vector<std::string>{"return|-5.0|Retur pembelian"}));
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseReturns, ABoxLineReturnsItsShareAndNeedsTheStock) {
  std::string purchase = buy({{mie.id, 2, 25000, mie.unit_ids[1]}});
  std::string line = purchase_line(purchase, mie.id);
  Value detail = get("/purchase-returns/" + purchase_return(purchase, {{line, 1}})).json();
  const Value& back = detail.find("items")->as_array().at(0);
  EXPECT_EQ(num(back, "qty"), 1);
  EXPECT_EQ(num(back, "qty_base"), 12);
  EXPECT_EQ(num(back, "subtotal"), 25000);
  EXPECT_EQ(num(back, "unit_cost"), 25000);
  EXPECT_EQ(str(back, "unit_name"), "dus");
  EXPECT_EQ(stock(mie.id), 12);

  // One box is left of the line, and twelve pieces in stock (the second purchase's).
  std::string more = buy({{mie.id, 12, 1000}});
  sell({{mie.id, 12, 3000}});
  std::string more_line = purchase_line(more, mie.id);
  struct Case {
    std::string purchase;
    Returned items;
    std::string refusal;
  } cases[] = {
      {purchase, {{line, 0.6}, {line, 0.6}}, "Qty retur Mie melebihi sisa (max 0.40)"},
      {more, {{more_line, 12.5}}, "Qty retur Mie melebihi sisa (max 12.00)"},
      {more, {{more_line, 12}, {more_line, 0.0002}}, "Qty retur Mie melebihi sisa (max 0.00)"},
      {purchase, {{line, 1.0001}}, "Stok Mie tidak cukup untuk retur"},
  };
  auto before = state();
  for (const Case& c : cases) {
    auto res = post("/purchases/" + c.purchase + "/returns", purchase_return_body(c.items));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, c.refusal);
  }
  EXPECT_EQ(state(), before);
  // A base equal to the stock figure passes; the line's own layer is empty, the newest gives.
  EXPECT_EQ(post("/purchases/" + purchase + "/returns", purchase_return_body({{line, 1}})).status,
            200);
  EXPECT_EQ(stock(mie.id), 0);
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseReturns, TheStockTestAddsTheBasesOfOneProduct) {
  std::string purchase = buy({{gula.id, 6, 1000}, {gula.id, 1, 1000, gula.unit_ids[1]}});
  sell({{gula.id, 20, 3000}});  // 11 kg left
  std::string kg = text("SELECT id FROM purchase_items WHERE purchase_id = '" + purchase +
                        "' AND unit_name = 'kg'");
  std::string karung = text("SELECT id FROM purchase_items WHERE purchase_id = '" + purchase +
                            "' AND unit_name = 'karung'");
  auto before = state();
  // 6 kg alone fits, and 0.4 karung (10 kg) alone fits, but not both.
  auto res =
      post("/purchases/" + purchase + "/returns", purchase_return_body({{kg, 6}, {karung, 0.4}}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok Gula tidak cukup untuk retur");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(
      post("/purchases/" + purchase + "/returns", purchase_return_body({{kg, 1}, {karung, 0.4}}))
          .status,
      200);
  EXPECT_EQ(stock(gula.id), 0);

  // A stock figure the layers do not hold: the layer work refuses, nothing stays.
  db().exec("UPDATE products SET stock_base = 5 WHERE id = '" + gula.id + "'");
  before = state();
  res = post("/purchases/" + purchase + "/returns", purchase_return_body({{kg, 2}}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok layer tidak cukup untuk retur pembelian (kurang 2.0000)");
  EXPECT_EQ(state(), before);
}

TEST_F(PurchaseReturns, ChecksComeInOrder) {
  std::string purchase = buy({{mie.id, 5, 1000}});
  std::string other = buy({{mie.id, 1, 1000}});
  std::string free = buy({{mie.id, 1, 0}});
  std::string line = purchase_line(purchase, mie.id);
  const std::string good = purchase_return_body({{line, 1}});
  const std::string kasir = token("kasir");  // holds no purchase rights
  struct Case {
    std::string what, method, path, body, token;
    int status;
    std::string text;
  } cases[] = {
      {"array of one member", "POST", "/purchases/" + purchase + "/returns", "[[]]", kasir, 422,
       ""},
      {"no right", "POST", "/purchases/" + purchase + "/returns", good, kasir, 403,
       "Akses ditolak"},
      {"no items, no purchase", "POST", "/purchases/tidak-ada/returns", R"({"items":[]})", "", 400,
       "Minimal satu item retur"},
      {"no purchase", "POST", "/purchases/tidak-ada/returns", good, "", 404,
       "Pembelian tidak ditemukan"},
      {"qty 0 before the line", "POST", "/purchases/" + purchase + "/returns",
       purchase_return_body({{"tidak-ada", 0}}), "", 400, "Qty retur harus lebih dari 0"},
      {"another purchase's line", "POST", "/purchases/" + purchase + "/returns",
       purchase_return_body({{purchase_line(other, mie.id), 1}}), "", 400,
       "Item pembelian tidak valid"},
      {"bought at no cost", "POST", "/purchases/" + free + "/returns",
       purchase_return_body({{purchase_line(free, mie.id), 1}}), "", 400,
       "Total retur tidak valid"},
      {"edit: no items, no return", "PUT", "/purchase-returns/tidak-ada", R"({"items":[]})", "",
       400, "Minimal satu item retur"},
      {"edit: no return", "PUT", "/purchase-returns/tidak-ada", good, "", 404,
       "Retur pembelian tidak ditemukan"},
      {"delete: no right", "DELETE", "/purchase-returns/tidak-ada", "", kasir, 403,
       "Akses ditolak"},
      {"delete: no return", "DELETE", "/purchase-returns/tidak-ada", "", "", 404,
       "Retur pembelian tidak ditemukan"},
  };
  auto before = state();
  for (const Case& c : cases) {
    kvtest::Server::Headers headers{
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + (c.token.empty() ? owner() : c.token)}};
    auto res = server().request(c.method, c.path, c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
    if (!c.text.empty()) {
      EXPECT_EQ(res.body, c.text) << c.what;
    }
  }
  EXPECT_EQ(state(), before);
  // The array form holds both members; a note of "" stays "", none is NULL.
  auto res =
      post("/purchases/" + purchase + "/returns", "[[[" + kvtest::quoted(line) + ", 1]], \"\"]");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(str(res.json(), "note"), "");
  std::string id = purchase_return(purchase, {{line, 1}});
  EXPECT_TRUE(get("/purchase-returns/" + id).json().find("note")->is_null());
}

// The payable and both statuses of a credit purchase: "amount|paid|status|purchase status".
std::string credit_state(ReturnsTest& t, const std::string& purchase) {
  return t.text(
      "SELECT p.amount || '|' || p.paid_amount || '|' || p.status || '|' || "
      "b.payment_status FROM payables p JOIN purchases b ON b.id = p.purchase_id "
      "WHERE p.purchase_id = '" +
      purchase + "'");
}

TEST_F(PurchaseReturns, CreditReturnsLowerThePayableAndRecordTheirRefunds) {
  std::string purchase = buy({{mie.id, 10, 100}}, "kredit", 600);
  ASSERT_EQ(credit_state(*this, purchase), "1000.0|600.0|partial|partial");
  std::string line = purchase_line(purchase, mie.id);

  std::string first = purchase_return(purchase, {{line, 3}});
  EXPECT_EQ(credit_state(*this, purchase), "700.0|600.0|partial|partial");
  // Past what is still owed: the supplier hands the rest back in cash.
  auto refunds = [&] {
    return text("SELECT paid_amount FROM purchases WHERE id = '" + purchase + "'") + "|" +
           text(
               "SELECT group_concat(cash_refund, ',') FROM (SELECT cash_refund FROM "
               "purchase_returns WHERE purchase_id = '" +
               purchase + "' ORDER BY created_at, rowid)");
  };
  std::string second = purchase_return(purchase, {{line, 2}});
  EXPECT_EQ(credit_state(*this, purchase), "500.0|500.0|paid|paid");
  EXPECT_EQ(refunds(), "500.0|0.0,100.0");
  EXPECT_EQ(get("/purchase-returns/" + second).json().find("cash_refund")->as_double(), 100);

  ASSERT_EQ(put("/purchase-returns/" + second, purchase_return_body({{line, 7}})).status, 200);
  EXPECT_EQ(credit_state(*this, purchase), "0.0|0.0|paid|paid");
  EXPECT_EQ(refunds(), "0.0|0.0,600.0");
  // The 600 the supplier handed back stays handed back: the 300 of goods that come back to the
  // shop are owed again.
  ASSERT_EQ(del("/purchase-returns/" + first).status, 200);
  EXPECT_EQ(credit_state(*this, purchase), "300.0|0.0|unpaid|unpaid");
  EXPECT_EQ(refunds(), "0.0|600.0");
  ASSERT_EQ(del("/purchase-returns/" + second).status, 200);
  EXPECT_EQ(credit_state(*this, purchase), "1000.0|600.0|partial|partial");

  // Nothing paid, everything back: nothing owed.
  std::string unpaid = buy({{gula.id, 10, 100}}, "kredit", 0);
  std::string all = purchase_return(unpaid, {{purchase_line(unpaid, gula.id), 10}});
  EXPECT_EQ(credit_state(*this, unpaid), "0.0|0.0|paid|paid");
  ASSERT_EQ(del("/purchase-returns/" + all).status, 200);
  EXPECT_EQ(credit_state(*this, unpaid), "1000.0|0.0|unpaid|unpaid");

  // Paid on the payable after a return: the purchase's paid amount follows the payable's, so
  // giving the return back leaves both partly paid.
  std::string later = buy({{gula.id, 10, 100}}, "kredit", 0);
  std::string back = purchase_return(later, {{purchase_line(later, gula.id), 2}});
  std::string payable = text("SELECT id FROM payables WHERE purchase_id = '" + later + "'");
  auto paid =
      post("/payables/" + payable + "/payments", R"({"amount":800,"payment_method":"tunai"})");
  ASSERT_EQ(paid.status, 200) << paid.body;
  ASSERT_EQ(credit_state(*this, later), "800.0|800.0|paid|paid");
  ASSERT_EQ(del("/purchase-returns/" + back).status, 200);
  EXPECT_EQ(credit_state(*this, later), "1000.0|800.0|partial|partial");

  // A cash purchase keeps its status; a credit one without a payable row too.
  std::string cash = buy({{gula.id, 2, 100}});
  std::string orphan = buy({{gula.id, 2, 100}}, "kredit", 0);
  db().exec("DELETE FROM payables WHERE purchase_id = '" + orphan + "'");
  purchase_return(cash, {{purchase_line(cash, gula.id), 1}});
  std::string gone = purchase_return(orphan, {{purchase_line(orphan, gula.id), 1}});
  ASSERT_EQ(del("/purchase-returns/" + gone).status, 200);
  EXPECT_EQ(lines("SELECT payment_status FROM purchases WHERE id IN ('" + cash + "', '" + orphan +
                  "') ORDER BY id = '" + cash + "' DESC"),
            (std::vector<std::string>{"paid", "unpaid"}));
}

// A purchase of 5 x 100 paid "tunai": a return of 2 gets its 200 back from the supplier in cash,
// as a cash sale's return hands its cash back. Every place that shows it says so, returns stored
// before say so after a start; a purchase paid another way records none.
TEST_F(PurchaseReturns, ACashPurchaseReturnRecordsTheCashTheSupplierHandsBack) {
  std::string purchase = buy({{mie.id, 5, 100}});
  std::string line = purchase_line(purchase, mie.id);
  auto everywhere = [&](const std::string& id, const Value& reply) {
    return cash_refunds("purchase", purchase, id, reply);
  };
  auto made = post("/purchases/" + purchase + "/returns", purchase_return_body({{line, 2}}));
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = str(made.json(), "id");
  EXPECT_EQ(everywhere(id, made.json()), std::vector<double>(6, 200));
  auto more = put("/purchase-returns/" + id, purchase_return_body({{line, 3}}));
  ASSERT_EQ(more.status, 200) << more.body;
  EXPECT_EQ(everywhere(id, more.json()), std::vector<double>(6, 300));

  // As an older version stored it: nothing recorded; the start records it.
  db().exec("UPDATE purchase_returns SET cash_refund = 0");
  db().exec(kv::startup::kForgetSoundDataSql);
  restart_server();
  EXPECT_EQ(everywhere(id, get("/purchase-returns/" + id).json()), std::vector<double>(6, 300));

  // Paid by transfer, the money goes back the same way: no cash.
  std::string transfer = buy({{gula.id, 2, 100}}, "transfer");
  auto by_transfer = post("/purchases/" + transfer + "/returns",
                          purchase_return_body({{purchase_line(transfer, gula.id), 1}}));
  ASSERT_EQ(by_transfer.status, 200) << by_transfer.body;
  EXPECT_EQ(num(by_transfer.json(), "cash_refund"), 0);
  EXPECT_TRUE(kvtest::debts_match_payments(db().conn()));
}

TEST_F(PurchaseReturns, AnEditSendingTheSameLinesLeavesEverythingAsItWas) {
  std::string purchase = buy({{mie.id, 6, 1000}, {gula.id, 4, 500}}, "kredit", 0);
  buy({{mie.id, 4, 2000}});
  sell({{mie.id, 7, 3000}});  // 3 left: 0 of the first layer, 3 of the second
  const Returned lines = {{purchase_line(purchase, mie.id), 3},
                          {purchase_line(purchase, gula.id), 4}};
  // The return takes the last stock of both products.
  std::string id = purchase_return(purchase, lines, "\"note\":\"rusak\"");
  ASSERT_EQ(stock(mie.id), 0);
  ASSERT_EQ(stock(gula.id), 0);
  auto before = effects();

  auto res = put("/purchase-returns/" + id, purchase_return_body(lines, "\"note\":\"rusak\""));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(effects(), before);
  EXPECT_EQ(movements(id),
            (std::vector<std::string>{
                "return|-3.0|Retur pembelian", "return|-4.0|Retur pembelian",
                "purchase|3.0|Batalkan retur pembelian", "purchase|4.0|Batalkan retur pembelian",
                "return|-3.0|Retur pembelian", "return|-4.0|Retur pembelian"}));

  // One unit more than the stock holds: refused, and the undo rolls back with it.
  auto state_before = state();
  res = put("/purchase-returns/" + id,
            purchase_return_body({{purchase_line(purchase, mie.id), 3},
                                  {purchase_line(purchase, gula.id), 4},
                                  {purchase_line(purchase, mie.id), 0.5}}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok Mie tidak cukup untuk retur");
  EXPECT_EQ(state(), state_before);

  // Without a note the edit clears it; the delete gives everything back.
  ASSERT_EQ(put("/purchase-returns/" + id, purchase_return_body(lines)).status, 200);
  EXPECT_EQ(text("SELECT COALESCE(note, '<null>') FROM purchase_returns"), "<null>");
  ASSERT_EQ(del("/purchase-returns/" + id).status, 200);
  EXPECT_EQ(stock(mie.id), 3);
  EXPECT_EQ(stock(gula.id), 4);
  EXPECT_EQ(layers(mie.id),
            (std::vector<std::string>{"purchase|6.0|0.0|1000.0", "purchase|4.0|3.0|2000.0"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM purchase_return_item_costs"), 0);
  EXPECT_EQ(credit_state(*this, purchase), "8000.0|0.0|unpaid|unpaid");
  EXPECT_TRUE(stock_matches_layers());
}

// A purchase whose figures carry cents is returned in pieces of exactly those cents: no residue
// of the arithmetic is stored (the numbers compare exactly), and the pieces add up to the
// purchase's total.
TEST_F(PurchaseReturns, PiecesKeepTheCentsTheirPurchaseCarries) {
  struct Case {
    double qty, cost;
    std::vector<double> pieces;
    std::vector<double> totals;  // as stored, exactly
  };
  const std::vector<Case> cases = {
      {2, 1001.99, {1, 1}, {1001.99, 1001.99}},
      {3, 1001.99, {1, 1, 1}, {1001.99, 1001.99, 1001.99}},
      {3, 333.33, {1, 2}, {333.33, 666.66}},
      {3, 333.337, {2, 1}, {666.674, 333.337}},
      // A third of 1000.01: each piece its cumulative share rounded to the cent.
      {3, 1000.01 / 3, {1, 1, 1}, {333.34, 333.33, 333.34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kv::format_shortest(c.cost));
    std::string purchase = buy({{gula.id, c.qty, c.cost}}, "kredit", 0);
    const std::string line = purchase_line(purchase, gula.id);
    std::vector<double> stored;
    for (double q : c.pieces) {
      const std::string id = purchase_return(purchase, {{line, q}});
      stored.push_back(number("SELECT total FROM purchase_returns WHERE id = '" + id + "'"));
      EXPECT_EQ(number("SELECT subtotal FROM purchase_return_items WHERE purchase_return_id = '" +
                       id + "'"),
                stored.back());
    }
    EXPECT_EQ(stored, c.totals);
    EXPECT_EQ(number("SELECT amount FROM payables WHERE purchase_id = '" + purchase + "'"), 0);
  }
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace rettest
