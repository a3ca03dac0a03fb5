// Sale returns: creation, edit and deletion through the real server, with the layers, stock,
// movements and receivables they leave behind.
#include "core/json/value.hpp"
#include "core/startup/repairs.hpp"
#include "core/util/number.hpp"
#include "fixture.hpp"

namespace rettest {
namespace {

using kvtest::num;
using kvtest::str;

using SaleReturns = ReturnsTest;

// Refusal expected by the last test for both an edit and a delete. It is compared with the whole
// response body, so a change of wording on the server has to be made here too.
constexpr const char* kUsedText =
    "Stok hasil retur sudah terpakai; retur tidak dapat diubah atau dihapus";

// Returns a reference into `detail`, not a copy, so callers keep the parsed reply in a named
// variable for as long as they use the line.
const Value& item(const Value& detail, std::size_t i) {
  return detail.find("items")->as_array().at(i);
}

// The sale of 8 empties the 1000 layer (5) and takes 3 from the 2000 layer, oldest first.
// Returning 4 of 8 gives each slice back by half, 2.5 and 1.5, so the layers end at 0 + 2.5 and 2
// + 1.5. Refilling just one layer would keep the stock right but get the cost wrong.
TEST_F(SaleReturns, GivesBackToEachLayerItWasSoldFromInProportion) {
  buy({{mie.id, 5, 1000}});
  buy({{mie.id, 5, 2000}});
  std::string sale = sell({{mie.id, 8, 3000}});
  std::string line = sale_line(sale, mie.id);

  auto res = post("/sales/" + sale + "/returns", sale_return_body({{line, 4}}));
  ASSERT_EQ(res.status, 200) << res.body;
  Value detail = res.json();
  std::string id = str(detail, "id");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The next line fixes the length: 14 characters follow the prefix.
  EXPECT_EQ(str(detail, "return_no").rfind("RT-", 0), 0u);
  EXPECT_EQ(str(detail, "return_no").size(), 17u);
  EXPECT_EQ(str(detail, "refund_method"), "tunai");
  EXPECT_EQ(num(detail, "total"), 12000);
  // No WHERE is needed because this test makes a single sale. The sum over the cost rows below
  // relies on there being a single return in the same way.
  EXPECT_EQ(str(detail, "sale_invoice_no"), text("SELECT invoice_no FROM sales"));
  EXPECT_EQ(str(item(detail, 0), "sale_item_id"), line);
  EXPECT_EQ(num(item(detail, 0), "qty_base"), 4);

  // Half of the line comes back: half of each slice, into the very layer it left.
  EXPECT_EQ(layers(mie.id),
            (std::vector<std::string>{"purchase|5.0|2.5|1000.0", "purchase|5.0|3.5|2000.0"}));
  // The cost given back is the cost of the slices, 2500 + 3000 = 5500, and has nothing to do with
  // the 12000 refunded at the selling price.
  EXPECT_EQ(number("SELECT SUM(subtotal_cost) FROM sale_return_item_costs"),
            2.5 * 1000 + 1.5 * 2000);
  EXPECT_EQ(stock(mie.id), 6);
  EXPECT_EQ(movements(id), (std::vector<std::string>{"return|4.0|Retur penjualan"}));
  EXPECT_TRUE(stock_matches_layers());
}

// Two boxes at 10000 less a line discount of 1000 make 19000, and 24 base units over 2 boxes make
// 12 per box. One box back is therefore worth 19000 / 2 = 9500, while its unit price still reads
// 10000. Refunding the unit price would pay back discount the customer never paid.
TEST_F(SaleReturns, ABoxLineReturnsItsShareOfTheDiscountedSubtotal) {
  buy({{mie.id, 24, 500}});
  std::string sale = sell({{mie.id, 2, 10000, mie.unit_ids[1], 1000}});
  std::string line = sale_line(sale, mie.id);
  // Pins the sale's own figures first, so a change in discount or unit conversion fails here and
  // not in the return's numbers below.
  ASSERT_EQ(text("SELECT subtotal || '|' || qty_base FROM sale_items"), "19000.0|24.0");

  Value detail = get("/sale-returns/" + sale_return(sale, {{line, 1}})).json();
  EXPECT_EQ(num(detail, "total"), 9500);
  const Value& back = item(detail, 0);
  EXPECT_EQ(num(back, "qty"), 1);
  EXPECT_EQ(num(back, "qty_base"), 12);
  EXPECT_EQ(num(back, "unit_price"), 10000);
  EXPECT_EQ(num(back, "subtotal"), 9500);
  EXPECT_EQ(str(back, "unit_name"), "dus");
  EXPECT_EQ(stock(mie.id), 12);
}

// Of the 5 sold, 3 are already back, so each case starts with 2 left. The limit has a small
// tolerance: 2.00005 passes and 2.0002 does not. Lines of one request draw on the same remainder,
// so after 1.5 a second line for that sale line sees 0.50, even with lines of another product in
// between.
TEST_F(SaleReturns, WhatIsLeftCountsEarlierReturnsAndEarlierLines) {
  buy({{mie.id, 5, 1000}, {gula.id, 2, 1000}});
  std::string sale = sell({{mie.id, 5, 2000}, {gula.id, 2, 3000}});
  std::string mie_line = sale_line(sale, mie.id);
  std::string gula_line = sale_line(sale, gula.id);
  sale_return(sale, {{mie_line, 3}});

  const std::string over = "Qty retur Mie melebihi sisa (max ";
  struct Case {
    Returned items;
    std::string refusal;  // empty: stored (and deleted again)
  } cases[] = {
      {{{mie_line, 2}}, ""},
      {{{mie_line, 2.00005}}, ""},
      {{{mie_line, 1}, {mie_line, 1}}, ""},
      {{{mie_line, 2.0002}}, over + "2.00)"},
      {{{mie_line, 1.5}, {mie_line, 1}}, over + "0.50)"},
      {{{gula_line, 1}, {mie_line, 1.5}, {gula_line, 1}, {mie_line, 0.6}}, over + "0.50)"},
  };
  for (const Case& c : cases) {
    auto before = state();
    auto res = post("/sales/" + sale + "/returns", sale_return_body(c.items));
    if (c.refusal.empty()) {
      ASSERT_EQ(res.status, 200) << res.body;
      // Deleting the stored return puts the remainder back to 2. Without it the next case would be
      // measured against what this one took.
      ASSERT_EQ(del("/sale-returns/" + str(res.json(), "id")).status, 200);
    } else {
      EXPECT_EQ(res.status, 400);
      EXPECT_EQ(res.body, c.refusal);
      // A refused request may have passed some of its lines before the bad one, so the snapshot
      // has to show that none of them left a trace.
      EXPECT_EQ(state(), before);
    }
  }
  // Returns within the tolerance can take a little more than was sold: then nothing is left.
  sale_return(sale, {{mie_line, 2.00005}});
  // Now 5.00005 of 5 are back and the remainder is slightly negative. The message shows it as
  // 0.00, and the tolerance does not let a further 0.0001 through.
  auto res = post("/sales/" + sale + "/returns", sale_return_body({{mie_line, 0.0001}}));
  EXPECT_EQ(res.body, over + "0.00)");
}

// Several cases carry two faults at once, and the answer shows which check runs first: decoding
// (422) before the permission (403), an empty item list (400) before the lookup of the sale or
// return (404), and the quantity before the line it names. Reordering the handler's checks changes
// these answers.
TEST_F(SaleReturns, ChecksComeInOrderAndARefusalStoresNothing) {
  buy({{mie.id, 10, 1000}});
  std::string sale = sell({{mie.id, 5, 2000}});
  // Supplies a line id that really exists but belongs to a different sale, so the check must
  // compare the line's sale and not just find the line.
  std::string other = sell({{mie.id, 1, 2000}});
  // Sold at a price of 0, so a valid line and quantity still add up to a refund of 0, which is
  // refused.
  std::string free_sale = sell({{mie.id, 1, 0}});
  std::string line = sale_line(sale, mie.id);
  const std::string good = sale_return_body({{line, 1}});
  const std::string seller = token("pembelian");  // holds no sales rights

  struct Case {
    std::string what, method, path, body, token;
    int status;
    std::string text;  // empty: not compared (the decoder's own text)
  } cases[] = {
      {"no token", "POST", "/sales/" + sale + "/returns", good, "-", 401, "Missing token"},
      {"qty as text before the permission", "POST", "/sales/" + sale + "/returns",
       R"({"items":[{"sale_item_id":"x","qty":"2"}]})", seller, 422, ""},
      {"no right", "POST", "/sales/" + sale + "/returns", good, seller, 403, "Akses ditolak"},
      {"no items, no sale", "POST", "/sales/tidak-ada/returns", R"({"items":[]})", "", 400,
       "Minimal satu item retur"},
      {"no sale", "POST", "/sales/tidak-ada/returns", good, "", 404, "Penjualan tidak ditemukan"},
      {"qty 0 before the line", "POST", "/sales/" + sale + "/returns",
       sale_return_body({{"tidak-ada", 0}}), "", 400, "Qty retur harus lebih dari 0"},
      {"negative qty", "POST", "/sales/" + sale + "/returns", sale_return_body({{line, -1}}), "",
       400, "Qty retur harus lebih dari 0"},
      {"another sale's line", "POST", "/sales/" + sale + "/returns",
       sale_return_body({{sale_line(other, mie.id), 1}}), "", 400, "Item penjualan tidak valid"},
      {"second line bad", "POST", "/sales/" + sale + "/returns",
       sale_return_body({{line, 1}, {line, 0}}), "", 400, "Qty retur harus lebih dari 0"},
      {"nothing to refund", "POST", "/sales/" + free_sale + "/returns",
       sale_return_body({{sale_line(free_sale, mie.id), 1}}), "", 400, "Total retur tidak valid"},
      {"edit: no items, no return", "PUT", "/sale-returns/tidak-ada", R"({"items":[]})", "", 400,
       "Minimal satu item retur"},
      {"edit: no return", "PUT", "/sale-returns/tidak-ada", good, "", 404,
       "Retur penjualan tidak ditemukan"},
      {"edit: no right", "PUT", "/sale-returns/tidak-ada", good, seller, 403, "Akses ditolak"},
      {"delete: no return", "DELETE", "/sale-returns/tidak-ada", "", "", 404,
       "Retur penjualan tidak ditemukan"},
  };
  // Taken after the sales are made and compared once after the loop, so a single comparison covers
  // every case in the table.
  auto before = state();
  for (const Case& c : cases) {
    // A token of "-" sends no Authorization header, an empty one stands for the owner, and
    // anything else is sent as it is.
    std::string tok = c.token == "-" ? "" : c.token.empty() ? owner() : c.token;
    kvtest::Server::Headers headers{{"Content-Type", "application/json"}};
    if (!tok.empty()) headers.emplace_back("Authorization", "Bearer " + tok);
    auto res = server().request(c.method, c.path, c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
    if (!c.text.empty()) {
      EXPECT_EQ(res.body, c.text) << c.what;
    }
  }
  EXPECT_EQ(state(), before);

  // Undeclared members are skipped; the array form takes the members in their order.
  EXPECT_EQ(
      post("/sales/" + sale + "/returns", sale_return_body({{line, 1}}, "\"extra\":1")).status,
      200);
  // The body is an array in place of an object, and each item is an array of line id and quantity.
  // The null holds the second position so that "catat" lands in the third, the note.
  auto array_form =
      post("/sales/" + sale + "/returns", "[[[" + kvtest::quoted(line) + ", 1]], null, \"catat\"]");
  ASSERT_EQ(array_form.status, 200) << array_form.body;
  EXPECT_EQ(str(array_form.json(), "note"), "catat");
}

// The service comes first in the request, so skipping it for stock must not stop the goods line
// after it. The total is 50000 + 2000, yet there is one movement and one cost row, both for the
// goods.
TEST_F(SaleReturns, ServicesCountInTheTotalButMoveNoStock) {
  buy({{mie.id, 3, 1000}});
  std::string sale = sell({{mie.id, 3, 2000}, {pijat.id, 1, 50000}});
  Value detail = get("/sale-returns/" + sale_return(sale, {{sale_line(sale, pijat.id), 1},
                                                           {sale_line(sale, mie.id), 1}}))
                     .json();
  EXPECT_EQ(num(detail, "total"), 52000);
  EXPECT_EQ(movements(str(detail, "id")), (std::vector<std::string>{"return|1.0|Retur penjualan"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sale_return_item_costs"), 1);
  EXPECT_EQ(stock(mie.id), 1);
  EXPECT_EQ(stock(pijat.id), 0);
  EXPECT_TRUE(stock_matches_layers());
}

// A missing refund method follows the sale: "kredit" for a credit sale, "tunai" for the cash and
// transfer sales here. Only a missing member gets the default. An empty string is stored as empty,
// and surrounding spaces are kept.
TEST_F(SaleReturns, RefundMethodAndNoteAreStoredAsSentOrDefaulted) {
  struct Case {
    std::string sale_method;
    std::string extra;
    std::string refund;
    std::string note;  // "<null>" for NULL
  } cases[] = {
      {"tunai", "", "tunai", "<null>"},
      {"transfer", "\"note\":null", "tunai", "<null>"},
      {"kredit", "", "kredit", "<null>"},
      {"kredit", "\"refund_method\":\"tunai\"", "tunai", "<null>"},
      {"tunai", "\"refund_method\":\"\",\"note\":\"\"", "", ""},
      {"tunai", "\"refund_method\":\" qris \",\"note\":\" rusak \"", " qris ", " rusak "},
  };
  buy({{mie.id, 10, 1000}});
  for (const Case& c : cases) {
    // A customer is passed only for the credit sale, whose receivable needs someone to owe it.
    std::string sale =
        sell({{mie.id, 1, 2000}}, c.sale_method, 0, c.sale_method == "kredit" ? customer_id : "");
    std::string id = sale_return(sale, {{sale_line(sale, mie.id), 1}}, c.extra);
    EXPECT_EQ(
        lines("SELECT refund_method, COALESCE(note, '<null>') FROM sale_returns WHERE id = '" + id +
              "'"),
        std::vector<std::string>{c.refund + "|" + c.note})
        << c.sale_method << " " << c.extra;
  }
  // An edit does not keep what was stored: the default again, and no note.
  std::string sale = sell({{mie.id, 1, 2000}}, "kredit", 0, customer_id);
  std::string line = sale_line(sale, mie.id);
  std::string id = sale_return(sale, {{line, 1}}, "\"refund_method\":\"tunai\",\"note\":\"x\"");
  // The body names neither member, which shows that an edit replaces the whole return. A client
  // that wants to keep the method and note has to send them again.
  ASSERT_EQ(put("/sale-returns/" + id, sale_return_body({{line, 1}})).status, 200);
  EXPECT_EQ(text("SELECT refund_method || '|' || COALESCE(note, '<null>') FROM sale_returns "
                 "WHERE id = '" +
                 id + "'"),
            "kredit|<null>");
}

// The receivable and both statuses of a credit sale, as "amount|paid|status|sale status".
std::string credit_state(ReturnsTest& t, const std::string& sale) {
  // The inner join gives no row for a sale without a receivable, so this works only for sales that
  // still have one. Reading both statuses in one string makes a drift between the two tables
  // visible.
  return t.text(
      "SELECT r.amount || '|' || r.paid_amount || '|' || r.status || '|' || "
      "s.payment_status FROM receivables r JOIN sales s ON s.id = r.sale_id "
      "WHERE r.sale_id = '" +
      sale + "'");
}

// The sale is 30000 + 70000 = 100000 with 40000 paid. The steps build on each other, since the
// receivable's amount is the sale's total less all its returns.
TEST_F(SaleReturns, CreditReturnsLowerTheReceivableAndDeletesRaiseItAgain) {
  buy({{mie.id, 10, 1000}, {gula.id, 10, 1000}});
  std::string sale = sell({{mie.id, 3, 10000}, {gula.id, 7, 10000}}, "kredit", 0, customer_id);
  std::string receivable = text("SELECT id FROM receivables WHERE sale_id = '" + sale + "'");
  auto paid = post("/receivables/" + receivable + "/payments",
                   R"({"amount":40000,"payment_method":"tunai"})");
  ASSERT_EQ(paid.status, 200) << paid.body;
  ASSERT_EQ(credit_state(*this, sale), "100000.0|40000.0|partial|partial");
  std::string mie_line = sale_line(sale, mie.id);
  std::string gula_line = sale_line(sale, gula.id);

  std::string first = sale_return(sale, {{mie_line, 3}});
  // The return of 30000 lowers the amount and leaves the paid side alone, because 40000 still fits
  // under 70000.
  EXPECT_EQ(credit_state(*this, sale), "70000.0|40000.0|partial|partial");
  // 35,000 back of 30,000 owed: the 5,000 paid past what is owed goes back in cash.
  std::string second = sale_return(sale, {{gula_line, 3.5}});
  EXPECT_EQ(credit_state(*this, sale), "35000.0|35000.0|paid|paid");

  // Edits and deletes count every return of the sale against its total; the 5000 handed back
  // stays handed back until its return goes.
  ASSERT_EQ(put("/sale-returns/" + second, sale_return_body({{gula_line, 2}})).status, 200);
  // The amount is 100000 - 30000 - 20000 = 50000. The paid side stays at 35000, as the edit does
  // not reverse the 5000 handed back, so 15000 is owed again.
  EXPECT_EQ(credit_state(*this, sale), "50000.0|35000.0|partial|partial");
  ASSERT_EQ(del("/sale-returns/" + second).status, 200);
  // The cash refund is stored on the return, so deleting the return takes it along and the paid
  // amount goes from 35000 back to 40000.
  EXPECT_EQ(credit_state(*this, sale), "70000.0|40000.0|partial|partial");
  ASSERT_EQ(del("/sale-returns/" + first).status, 200);
  EXPECT_EQ(credit_state(*this, sale), "100000.0|40000.0|partial|partial");

  // The whole of a discounted sale back: exactly its total, nothing owed.
  auto res = post("/sales", "{\"items\":[{\"product_id\":" + kvtest::quoted(mie.id) +
                                ",\"qty\":1,\"unit_price_override\":10000}],\"discount\":2000,"
                                "\"payment_method\":\"kredit\",\"paid_amount\":0,\"customer_id\":" +
                                kvtest::quoted(customer_id) + "}");
  ASSERT_EQ(res.status, 200) << res.body;
  std::string discounted = str(res.json(), "id");
  sale_return(discounted, {{sale_line(discounted, mie.id), 1}});
  // The discount of 2000 sits on the sale and not on its line, so the debt starts at 8000 and the
  // return must carry that discount to end at exactly 0. An amount of 0 with 0 paid counts as
  // paid.
  EXPECT_EQ(credit_state(*this, discounted), "0.0|0.0|paid|paid");

  // A credit sale without a receivable row, and a cash sale, keep their status.
  std::string orphan = sell({{mie.id, 1, 10000}}, "kredit", 0, customer_id);
  // Removes the row directly in the database, so the return finds no debt to lower. The sale's
  // status must then stay "unpaid" and not be worked out from nothing.
  db().exec("DELETE FROM receivables WHERE sale_id = '" + orphan + "'");
  std::string cash = sell({{mie.id, 1, 10000}});
  sale_return(orphan, {{sale_line(orphan, mie.id), 1}});
  sale_return(cash, {{sale_line(cash, mie.id), 1}});
  EXPECT_EQ(text("SELECT payment_status FROM sales WHERE id = '" + orphan + "'"), "unpaid");
  EXPECT_EQ(text("SELECT payment_status FROM sales WHERE id = '" + cash + "'"), "paid");
}

// A credit sale of 51,000 with 49,000 down: 2,000 is owed, so a return of 8,000 refunds 6,000
// in cash. A refund changes only with its own return.
TEST_F(SaleReturns, ACreditReturnPastWhatIsOwedRefundsTheRestInCash) {
  buy({{mie.id, 60, 1000}});
  std::string sale = sell({{mie.id, 51, 1000}}, "kredit", 49000, customer_id);
  std::string line = sale_line(sale, mie.id);
  // Adds the sale's own paid amount and the refund of each return to the credit state, so one
  // string shows all the places that must move together. The rowid breaks ties between returns
  // with the same creation time. The name hides the `state()` that other tests call.
  auto state = [&] {
    return credit_state(*this, sale) + "|" +
           text("SELECT paid_amount FROM sales WHERE id = '" + sale + "'") + "|" +
           text(
               "SELECT COALESCE(group_concat(cash_refund, ','), '') FROM (SELECT cash_refund "
               "FROM sale_returns WHERE sale_id = '" +
               sale + "' ORDER BY created_at, rowid)");
  };
  std::string first = sale_return(sale, {{line, 8}}, R"("refund_method":"kredit")");
  // The amount falls to 51000 - 8000 = 43000, and the paid side to 49000 - 6000 = 43000 on both
  // the receivable and the sale.
  EXPECT_EQ(state(), "43000.0|43000.0|paid|paid|43000.0|6000.0");
  Value detail = get("/sale-returns/" + first).json();
  EXPECT_EQ(detail.find("cash_refund")->as_double(), 6000);
  Value listed = get("/sale-returns?sale_id=" + sale).json();
  EXPECT_EQ(listed.find("items")->as_array().at(0).find("cash_refund")->as_double(), 6000);
  // The payments stay as they were; nothing more can be paid.
  std::string receivable = text("SELECT id FROM receivables WHERE sale_id = '" + sale + "'");
  // The down payment is held as a paid amount without a payment row, and the refund adds no
  // negative row either.
  EXPECT_EQ(number("SELECT COUNT(*) FROM receivable_payments"), 0);
  EXPECT_EQ(
      post("/receivables/" + receivable + "/payments", R"({"amount":1,"payment_method":"tunai"})")
          .body,
      "Jumlah melebihi piutang");

  // A later return refunds all it takes. The first cannot shrink below what it handed back.
  std::string second = sale_return(sale, {{line, 3}});
  // Nothing was owed before this return, so its whole 3000 goes back in cash: the amount becomes
  // 43000 - 3000, and so does the paid side.
  EXPECT_EQ(state(), "40000.0|40000.0|paid|paid|40000.0|6000.0,3000.0");
  // One unit would make the return worth 1000 while 6000 has already been handed back for it, so
  // the edit is refused.
  auto refused = put("/sale-returns/" + first, sale_return_body({{line, 1}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "Total retur (1000) tidak boleh kurang dari uang yang sudah dikembalikan tunai (6000)");
  EXPECT_EQ(state(), "40000.0|40000.0|paid|paid|40000.0|6000.0,3000.0");
  // Deleting the second takes its 3,000 back; the first keeps its 6,000 through edits down and
  // up again.
  ASSERT_EQ(del("/sale-returns/" + second).status, 200);
  EXPECT_EQ(state(), "43000.0|43000.0|paid|paid|43000.0|6000.0");
  // Six units are worth exactly the 6000 refunded, the smallest total this return can have. The
  // amount rises to 45000 while paid stays at 43000, so 2000 is owed again.
  ASSERT_EQ(put("/sale-returns/" + first, sale_return_body({{line, 6}})).status, 200);
  EXPECT_EQ(state(), "45000.0|43000.0|partial|partial|43000.0|6000.0");
  ASSERT_EQ(put("/sale-returns/" + first, sale_return_body({{line, 8}})).status, 200);
  EXPECT_EQ(state(), "43000.0|43000.0|paid|paid|43000.0|6000.0");
  ASSERT_EQ(del("/sale-returns/" + first).status, 200);
  // With no return left the refund list is empty, hence the trailing bar, and the sale is back at
  // its starting figures.
  EXPECT_EQ(state(), "51000.0|49000.0|partial|partial|49000.0|");

  // The reports see the money that moved.
  sale_return(sale, {{line, 8}});
  const std::string today = text("SELECT date('now', 'localtime')");
  const std::string range = "?date_from=" + today + "&date_to=" + today;
  Value returns = get("/reports/sale-returns" + range).json();
  EXPECT_EQ(returns.find("summary")->find("cash_refund_total")->as_double(), 6000);
  Value owed = get("/reports/receivables" + range).json();
  const Value& row = owed.find("items")->as_array().at(0);
  EXPECT_EQ(row.find("amount")->as_double(), 43000);
  EXPECT_EQ(row.find("paid_amount")->as_double(), 43000);
  EXPECT_EQ(row.find("remaining")->as_double(), 0);
  Value profit = get("/reports/profit" + range).json();
  // Revenue falls by the full return of 8000, not by the 6000 paid out in cash: 51000 - 8000 =
  // 43000.
  EXPECT_EQ(profit.find("summary")->find("net_revenue")->as_double(), 43000);
  EXPECT_TRUE(stock_matches_layers());
}

// Debts as older versions left them: returns taken before a return's cash refund was recorded
// left the debt paid above its amount, the first start-up repair put all of that on the newest
// return, and payments above a debt were once accepted. The start spreads the excess over the
// document's returns newest first, each up to its own total, keeps what none can carry on the
// debt, and leaves every return editable and deletable.
// A cash sale of 2 x 1,400 paid 5,000: a return of one refunded "tunai" hands 1,400 back over
// the counter. Every place that shows it says so, and returns stored before say so after a start.
TEST_F(SaleReturns, ACashSaleReturnRecordsTheCashItHandsBack) {
  buy({{mie.id, 10, 1000}});
  std::string sale = sell({{mie.id, 2, 1400}}, "tunai", 5000);
  std::string line = sale_line(sale, mie.id);
  // The helper gives six figures for one return, drawn from the reply and the stored sale.
  // Comparing the whole vector makes the test fail if even one of them disagrees.
  auto everywhere = [&](const std::string& id, const Value& reply) {
    return cash_refunds("sale", sale, id, reply);
  };
  auto made = post("/sales/" + sale + "/returns", sale_return_body({{line, 1}}));
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = str(made.json(), "id");
  // The refund is the return's own 1400. The 5000 tendered for a sale of 2800 does not enter into
  // it.
  EXPECT_EQ(everywhere(id, made.json()), std::vector<double>(6, 1400));

  // Refunded another way, no cash goes back; refunded in cash again, it does.
  auto other =
      put("/sale-returns/" + id, sale_return_body({{line, 1}}, R"("refund_method":"qris")"));
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(everywhere(id, other.json()), std::vector<double>(6, 0));
  auto both = put("/sale-returns/" + id, sale_return_body({{line, 2}}));
  ASSERT_EQ(both.status, 200) << both.body;
  // No method is sent, so the edit falls back to "tunai" and the full 2 x 1400 counts as cash
  // again.
  EXPECT_EQ(everywhere(id, both.json()), std::vector<double>(6, 2800));

  // As an older version stored it: nothing recorded; the start records it.
  db().exec("UPDATE sale_returns SET cash_refund = 0");
  // Must run before the restart, because the repair under test is part of the start-up.
  db().exec(kv::startup::kForgetSoundDataSql);
  restart_server();
  EXPECT_EQ(everywhere(id, get("/sale-returns/" + id).json()), std::vector<double>(6, 2800));
  EXPECT_TRUE(kvtest::debts_match_payments(db().conn()));
}

// Documents are first made through the server, then overwritten in the database with the older
// figures, and then the server is restarted to repair them. After that come a second restart, a
// save and delete of each return, and edits of the overpaid purchase. Later stages use the
// repaired data of earlier ones, so their order matters.
TEST_F(SaleReturns, TheStartSettlesDebtsLeftPaidAboveTheirAmount) {
  struct Case {
    const char* what;
    bool sale;  // else a purchase
    double qty, unit, down;
    std::vector<double> returns;  // quantities, oldest first
    double payment;               // a payment row (0: none), then made `older_paid`
    // The debt's paid amount and each return's refund as the older version left them.
    double older_paid;
    std::vector<double> older_refunds;
    // After the start: "amount|paid|status" of the debt, then each return's refund.
    std::vector<std::string> settled;
  };
  // In the first case 10000 is paid on a debt of 4000, an excess of 6000. The newest return
  // carries its own 1000, the older one the other 5000, and paid drops to 4000. In the third, 3000
  // is in excess but the only return is worth 1000, so paid ends at 11000 on a debt of 9000.
  const std::vector<Case> cases = {
      {"10,000 paid, returns of 5,000 then 1,000 refunded nothing",
       true,
       10,
       1000,
       10000,
       {5, 1},
       0,
       10000,
       {0, 0},
       {"4000.0|4000.0|paid", "5000.0", "1000.0"}},
      {"the same as the first repair left it: all 6,000 on the newest",
       true,
       10,
       1000,
       10000,
       {5, 1},
       0,
       4000,
       {0, 6000},
       {"4000.0|4000.0|paid", "5000.0", "1000.0"}},
      {"paid past what its returns can carry: the rest stays on the debt",
       true,
       10,
       1000,
       10000,
       {1},
       0,
       12000,
       {0},
       {"9000.0|11000.0|paid", "1000.0"}},
      {"51,000 with 49,000 down, a return of 8,000",
       true,
       51,
       1000,
       49000,
       {8},
       0,
       49000,
       {0},
       {"43000.0|43000.0|paid", "6000.0"}},
      {"a purchase with 600 down, a return of 700",
       false,
       10,
       100,
       600,
       {7},
       0,
       600,
       {0},
       {"300.0|300.0|paid", "300.0"}},
      {"a payable of 1,000 paid 1,500 with no return",
       false,
       10,
       100,
       0,
       {},
       1000,
       1500,
       {},
       {"1000.0|1500.0|paid"}},
  };
  // `c` points into `cases`, which is const and outlives the list. `payment` stays empty when the
  // case has no payment row.
  struct Doc {
    const Case* c;
    std::string id;
    std::vector<std::string> returns;
    std::string payment;
  };
  std::vector<Doc> docs;
  // Sales use this stock, while the purchase cases buy a different product. Their returns
  // therefore find the bought layers untouched by the sales.
  buy({{mie.id, 200, 100}});
  for (const Case& c : cases) {
    Doc doc{&c, "", {}, ""};
    if (c.sale) {
      doc.id = sell({{mie.id, c.qty, c.unit}}, "kredit", c.down, customer_id);
    } else {
      doc.id = buy({{gula.id, c.qty, c.unit}}, "kredit", c.down);
    }
    const std::string debts = c.sale ? "receivables" : "payables";
    const std::string column = c.sale ? "sale_id" : "purchase_id";
    const std::string debt =
        text("SELECT id FROM " + debts + " WHERE " + column + " = '" + doc.id + "'");
    if (c.payment > 0) {
      auto paid =
          post("/" + debts + "/" + debt + "/payments",
               "{\"amount\":" + kv::format_shortest(c.payment) + ",\"payment_method\":\"tunai\"}");
      EXPECT_EQ(paid.status, 200) << paid.body;
      // The newest row is the payment posted just above.
      doc.payment =
          text(std::string("SELECT id FROM ") +
               (c.sale ? "receivable_payments" : "payable_payments") + " ORDER BY rowid DESC");
    }
    // Made in the order listed, which gives them the age order that the repair goes by. The server
    // records refunds of its own here, and they are overwritten below.
    for (double q : c.returns) {
      doc.returns.push_back(c.sale
                                ? sale_return(doc.id, {{sale_line(doc.id, mie.id), q}})
                                : purchase_return(doc.id, {{purchase_line(doc.id, gula.id), q}}));
    }
    // As the older version left it.
    const std::string paid = kv::format_shortest(c.older_paid);
    // The paid amount is kept on both the debt and its document, so both copies are set alike.
    db().exec("UPDATE " + debts + " SET paid_amount = " + paid + " WHERE " + column + " = '" +
              doc.id + "'; UPDATE " + (c.sale ? "sales" : "purchases") +
              " SET paid_amount = " + paid + " WHERE id = '" + doc.id + "'");
    if (c.payment > 0) {
      // Raises the payment row so that down payment and payment add up to the older paid amount:
      // 1500 - 0 - 1000 adds 500, making the row 1500. Otherwise the debt would disagree with its
      // payments.
      db().exec(std::string("UPDATE ") + (c.sale ? "receivable_payments" : "payable_payments") +
                " SET amount = amount + " + kv::format_shortest(c.older_paid - c.down - c.payment) +
                " WHERE id = '" + doc.payment + "'");
    }
    // `older_refunds` is read by the same index as the returns, so a new case needs one entry for
    // each of its returns.
    for (std::size_t i = 0; i < doc.returns.size(); ++i) {
      db().exec(std::string("UPDATE ") + (c.sale ? "sale_returns" : "purchase_returns") +
                " SET cash_refund = " + kv::format_shortest(c.older_refunds[i]) + " WHERE id = '" +
                doc.returns[i] + "'");
    }
    docs.push_back(std::move(doc));
  }
  db().exec(kv::startup::kForgetSoundDataSql);  // as an older shop's first start would
  restart_server();

  // The join demands that document and debt agree on paid amount and status. If they differ, the
  // first line is absent and the comparison fails, so a half-finished repair cannot pass.
  auto settled = [&](const Doc& doc) {
    const Case& c = *doc.c;
    const std::string debts = c.sale ? "receivables" : "payables";
    const std::string docs_table = c.sale ? "sales" : "purchases";
    const std::string column = c.sale ? "sale_id" : "purchase_id";
    std::vector<std::string> out =
        lines("SELECT x.amount || '|' || x.paid_amount || '|' || x.status FROM " + debts +
              " x JOIN " + docs_table + " d ON d.id = x." + column +
              " AND d.paid_amount = x.paid_amount AND d.payment_status = x.status WHERE d.id = '" +
              doc.id + "'");
    for (const std::string& r : doc.returns) {
      out.push_back(text(std::string("SELECT cash_refund FROM ") +
                         (c.sale ? "sale_returns" : "purchase_returns") + " WHERE id = '" + r +
                         "'"));
    }
    return out;
  };
  for (const Doc& doc : docs) {
    SCOPED_TRACE(doc.c->what);
    EXPECT_EQ(settled(doc), doc.c->settled);
  }
  // A sound start writes nothing more.
  const auto before = state();
  restart_server();
  EXPECT_EQ(state(), before);

  // Nothing is owed on a debt paid past its amount.
  Value owed = get("/reports/payables?date_from=now&date_to=now").json();
  // The payable paid 1500 on 1000 must count as 0 and not as -500, which would hide money owed on
  // other purchases.
  EXPECT_EQ(num(*owed.find("summary"), "total_remaining"), 0);
  for (const Value& row : owed.find("items")->as_array()) EXPECT_EQ(num(row, "remaining"), 0);

  for (const Doc& doc : docs) {
    SCOPED_TRACE(doc.c->what);
    const Case& c = *doc.c;
    // Every return saves unchanged and goes, newest first.
    for (std::size_t i = doc.returns.size(); i-- > 0;) {
      const std::string path = (c.sale ? "/sale-returns/" : "/purchase-returns/") + doc.returns[i];
      const std::string line = c.sale ? sale_line(doc.id, mie.id) : purchase_line(doc.id, gula.id);
      // Sending the same quantity is accepted only if the refund is no more than the return's
      // total. This is why the repair caps each share: 6000 left on the return worth 1000 would
      // make it impossible to save.
      auto same = put(path, c.sale ? sale_return_body({{line, c.returns[i]}})
                                   : purchase_return_body({{line, c.returns[i]}}));
      EXPECT_EQ(same.status, 200) << same.body;
      auto gone = del(path);
      EXPECT_EQ(gone.status, 200) << gone.body;
    }
  }
  // The payable paid past its amount may come nearer to it, never go further: its purchase
  // edited up, its payment edited down.
  const Doc& over = docs.back();
  auto lines_of = [&](int qty) {
    return "{\"items\":[{\"product_id\":" + kvtest::quoted(gula.id) +
           ",\"unit_id\":\"\",\"qty\":" + std::to_string(qty) + ",\"unit_cost\":100}]}";
  };
  // The purchase stands at 1000 with 1500 paid. A total of 900 would widen the gap and is refused,
  // while 1200 below narrows it and is accepted, although it is still under what was paid.
  EXPECT_EQ(put("/purchases/" + over.id, lines_of(9)).body,
            "Total baru (900) tidak boleh kurang dari sudah dibayar (1500)");
  ASSERT_EQ(put("/purchases/" + over.id, lines_of(12)).status, 200);
  EXPECT_EQ(settled(over), (std::vector<std::string>{"1200.0|1500.0|paid"}));
  const std::string edit = "/payable-payments/" + over.payment;
  // The same rule from the payment's side: 1700 moves further above 1200 than the present 1500,
  // whereas 1300 comes nearer. At 900 the debt is no longer overpaid and becomes partial.
  EXPECT_EQ(put(edit, R"({"amount":1700,"payment_method":"tunai"})").body,
            "Jumlah melebihi hutang");
  EXPECT_EQ(put(edit, R"({"amount":1300,"payment_method":"tunai"})").status, 200);
  EXPECT_EQ(settled(over), (std::vector<std::string>{"1200.0|1300.0|paid"}));
  EXPECT_EQ(put(edit, R"({"amount":900,"payment_method":"tunai"})").status, 200);
  EXPECT_EQ(settled(over), (std::vector<std::string>{"1200.0|900.0|partial"}));
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(SaleReturns, AnEditSendingTheSameLinesLeavesEverythingAsItWas) {
  buy({{mie.id, 5, 1000}});
  buy({{mie.id, 5, 2000}});
  std::string sale = sell({{mie.id, 8, 3000}, {pijat.id, 1, 5000}}, "kredit", 0, customer_id);
  const Returned lines = {{sale_line(sale, mie.id), 4}, {sale_line(sale, pijat.id), 1}};
  std::string id = sale_return(sale, lines, "\"refund_method\":\"kredit\"");
  // `effects()` leaves out what an edit is bound to change, such as the ids of the return lines,
  // so it can be equal across a successful save. `state()` serves where a request must write
  // nothing.
  auto before = effects();
  std::string old_lines = text("SELECT group_concat(id) FROM sale_return_items");

  auto res = put("/sale-returns/" + id, sale_return_body(lines));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(str(res.json(), "id"), id);
  EXPECT_EQ(effects(), before);
  // The edit deletes the lines and inserts new ones. The return keeps its id but its line ids do
  // not survive, so they cannot be held across an edit.
  EXPECT_NE(text("SELECT group_concat(id) FROM sale_return_items"), old_lines);
  // Movements are added and not rewritten: the first return, its reversal and the new return. The
  // service line adds none.
  EXPECT_EQ(movements(id), (std::vector<std::string>{"return|4.0|Retur penjualan",
                                                     "sale|-4.0|Batalkan retur penjualan",
                                                     "return|4.0|Retur penjualan"}));
  EXPECT_TRUE(stock_matches_layers());
}

// Of 5 sold, the other return holds 3, so this one may grow from 1 to 2. Stock is then 0 + 3 + 2 =
// 5.
TEST_F(SaleReturns, AnEditMayTakeWhatItHeldAndABadLineChangesNothing) {
  buy({{mie.id, 5, 1000}});
  std::string sale = sell({{mie.id, 5, 2000}});
  std::string other = sell({{pijat.id, 1, 2000}});
  std::string line = sale_line(sale, mie.id);
  sale_return(sale, {{line, 3}});
  std::string id = sale_return(sale, {{line, 1}});

  // Its own 1 does not count against it: 2 are left for it.
  auto res = put("/sale-returns/" + id, sale_return_body({{line, 2}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(num(res.json(), "total"), 4000);
  EXPECT_EQ(stock(mie.id), 5);

  // In the last three cases the first line is valid and the second fails. The old lines must still
  // be in place afterwards, even though an edit replaces them.
  struct Case {
    Returned items;
    std::string refusal;
  } cases[] = {
      {{{line, 2.0002}}, "Qty retur Mie melebihi sisa (max 2.00)"},
      {{{line, 1}, {line, 1.5}}, "Qty retur Mie melebihi sisa (max 1.00)"},
      {{{line, 1}, {sale_line(other, pijat.id), 1}}, "Item penjualan tidak valid"},
      {{{line, 1}, {line, 0}}, "Qty retur harus lebih dari 0"},
  };
  auto before = state();
  for (const Case& c : cases) {
    res = put("/sale-returns/" + id, sale_return_body(c.items));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, c.refusal);
  }
  EXPECT_EQ(state(), before);
}

TEST_F(SaleReturns, DeletingRestoresLayersStockAndTheOpenedLayer) {
  buy({{mie.id, 5, 1000}});
  buy({{mie.id, 5, 2000}});
  std::string sale = sell({{mie.id, 8, 3000}});
  auto before = effects();
  // Six of 8 put back 3.75 and 2.25, so the delete has to take a different amount out of each
  // layer to restore the earlier picture.
  std::string id = sale_return(sale, {{sale_line(sale, mie.id), 6}});
  ASSERT_EQ(del("/sale-returns/" + id).status, 200);
  EXPECT_EQ(effects(), before);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sale_return_items"), 0);
  // The return and its lines are gone, but both movements stay under its id, so the stock history
  // still adds up.
  EXPECT_EQ(movements(id), (std::vector<std::string>{"return|6.0|Retur penjualan",
                                                     "sale|-6.0|Batalkan retur penjualan"}));

  // A sold line without slices (an older sale) comes back as a layer of its own, which the
  // delete removes again.
  std::string older = sell({{mie.id, 1, 3000}});
  // Dropping the slices leaves the return no layer to refill. The buying price is set to 1500,
  // unlike either purchase cost, so the next check shows that the opened layer takes its cost from
  // the product.
  db().exec("DELETE FROM sale_item_costs WHERE sale_item_id = '" + sale_line(older, mie.id) +
            "'; UPDATE products SET price_buy_base = 1500 WHERE id = '" + mie.id + "'");
  id = sale_return(older, {{sale_line(older, mie.id), 1}});
  EXPECT_EQ(layers(mie.id).back(), "sale_return|1.0|1.0|1500.0");
  ASSERT_EQ(del("/sale-returns/" + id).status, 200);
  EXPECT_EQ(number("SELECT COUNT(*) FROM inventory_layers WHERE source_type = 'sale_return'"), 0);
}

TEST_F(SaleReturns, ReturnedStockThatSoldAgainCannotBeTakenBack) {
  buy({{mie.id, 5, 1000}});
  std::string sale = sell({{mie.id, 5, 3000}});
  std::string line = sale_line(sale, mie.id);
  std::string id = sale_return(sale, {{line, 2}});
  sell({{mie.id, 2, 3000}});  // the returned two leave the layer again

  auto before = state();
  // Both requests are sent, edit first and then delete, while the list is built and before the
  // loop checks the first reply. The snapshot below therefore covers the two together.
  for (const auto& res :
       {put("/sale-returns/" + id, sale_return_body({{line, 1}})), del("/sale-returns/" + id)}) {
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, kUsedText);
  }
  EXPECT_EQ(state(), before);
  // Sending the same lines again takes out and gives back the same two.
  auto res = put("/sale-returns/" + id, sale_return_body({{line, 2}}, "\"note\":\"ulang\""));
  ASSERT_EQ(res.status, 200) << res.body;
  // The layer was at 0 and ends at 0. What counts is the net result of taking out and giving back,
  // which is why this edit passes while lowering the return to 1 does not.
  EXPECT_EQ(layers(mie.id), std::vector<std::string>{"purchase|5.0|0.0|1000.0"});

  // A layer the return opened, once a later sale took from it, stays with its cost rows.
  buy({{gula.id, 1, 1000}});
  std::string plain = sell({{gula.id, 1, 3000}});
  db().exec("DELETE FROM sale_item_costs WHERE sale_item_id = '" + sale_line(plain, gula.id) + "'");
  std::string opened = sale_return(plain, {{sale_line(plain, gula.id), 1}});
  // The purchase layer is empty, so this half unit can come only from the layer the return opened.
  sell({{gula.id, 0.5, 3000}});
  before = state();
  // Here even the same lines are refused, unlike above. Undoing this return would remove the layer
  // it opened, and the later sale has already drawn its cost from there.
  for (const auto& r :
       {put("/sale-returns/" + opened, sale_return_body({{sale_line(plain, gula.id), 1}})),
        del("/sale-returns/" + opened)}) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kUsedText);
  }
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace rettest
