// The read routes of returns: returnable quantities, the two details and the two lists.
#include "core/json/value.hpp"
#include "fixture.hpp"

namespace rettest {
namespace {

using kv::json::dump;
using kvtest::num;
using kvtest::str;

using ReturnReads = ReturnsTest;

// The order is that of the object's own iteration, and the lists compared against it are
// alphabetical. Comparing the whole list makes an added member fail the test just as a missing one
// does.
std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.as_object()) out.push_back(key);
  return out;
}

// The reply must hold an "items" array, since the pointer from find is used unchecked. The result
// refers into the reply, so the reply has to outlive it.
const kv::json::Array& items(const Value& reply) {
  return reply.find("items")->as_array();
}

TEST_F(ReturnReads, ReturnableRowsFollowTheDocumentAndSumEveryReturn) {
  buy({{mie.id, 10, 1000}});
  // The service line goes in first, yet the reply is expected to put Mie first, so the order
  // cannot come from how the sale was entered.
  std::string sale = sell({{pijat.id, 1, 50000}, {mie.id, 2.5, 2000}});
  std::string other = sell({{mie.id, 1, 2000}});
  std::string mie_line = sale_line(sale, mie.id);
  sale_return(sale, {{mie_line, 1}});
  sale_return(sale, {{mie_line, 0.25}});
  // A return of the same product on another sale. If the sum went by product instead of by sale
  // line, qty_returned below would be 2.25 instead of 1.25.
  sale_return(other, {{sale_line(other, mie.id), 1}});

  Value reply = get("/sales/" + sale + "/returnable").json();
  // The embedded sale must equal the reply of the sale's own route, member for member, so a field
  // added to one and not to the other shows up here.
  EXPECT_EQ(dump(*reply.find("sale")), dump(get("/sales/" + sale).json()));
  // Stops the test here when the count is off, because the checks below index both rows.
  ASSERT_EQ(items(reply).size(), 2u);
  // By product name, as the sale's lines: the returned sum is per line, never rounded.
  EXPECT_EQ(dump(items(reply)[0]),
            R"({"product_id":")" + mie.id +
                R"(","product_name":"Mie","product_type":"barang",)"
                R"("qty_returnable":1.25,"qty_returned":1.25,"qty_sold":2.5,)"
                R"("returnable_subtotal":2500.0,"sale_item_id":")" +
                mie_line +
                R"(","subtotal":5000.0,"unit_id":null,"unit_name":"unit",)"
                R"("unit_price":2000.0})");
  EXPECT_EQ(str(items(reply)[1], "product_type"), "jasa");
  EXPECT_EQ(num(items(reply)[1], "qty_returnable"), 1);
  // What the returns gave back (2000 and 500) and what they may still give back.
  EXPECT_EQ(num(reply, "returned_total"), 2500);
  // What is left of the goods, 1.25 x 2000 = 2500, plus the untouched service line of 50000.
  EXPECT_EQ(num(reply, "returnable_total"), 52500);

  // Returned beyond what was sold (within the tolerance): nothing returnable, the full sum shown.
  sale_return(sale, {{mie_line, 1.25005}});
  // The sum is now 1.25 + 1.25005 = 2.50005 of 2.5 sold. The difference would be -0.00005, and the
  // reply must show 0 instead of a negative quantity.
  reply = get("/sales/" + sale + "/returnable").json();
  EXPECT_EQ(num(items(reply)[0], "qty_returned"), 2.50005);
  EXPECT_EQ(num(items(reply)[0], "qty_returnable"), 0);

  // Bought by the second unit, karung: 2 x 12500 = 25000. The quantities in the reply stay in that
  // unit and not in base units, so returning 0.5 leaves 1.5, worth 1.5 x 12500 = 18750.
  std::string purchase = buy({{gula.id, 2, 12500, gula.unit_ids[1]}});
  std::string bought = purchase_line(purchase, gula.id);
  purchase_return(purchase, {{bought, 0.5}});
  reply = get("/purchases/" + purchase + "/returnable").json();
  EXPECT_EQ(dump(*reply.find("purchase")), dump(get("/purchases/" + purchase).json()));
  EXPECT_EQ(
      dump(items(reply).at(0)),
      R"({"product_id":")" + gula.id + R"(","product_name":"Gula","purchase_item_id":")" + bought +
          R"(","qty_bought":2.0,"qty_returnable":1.5,"qty_returned":0.5,)"
          R"("returnable_subtotal":18750.0,"subtotal":25000.0,"unit_cost":12500.0,"unit_id":")" +
          gula.unit_ids[1] + R"(","unit_name":"karung"})");

  // A document without lines still answers; the other kind's id is no such document.
  db().exec(
      "DELETE FROM purchase_return_items; DELETE FROM purchase_returns; "
      "DELETE FROM purchase_items WHERE purchase_id = '" +
      purchase + "'");
  // Only the lines and returns were deleted. The purchase row still stands, so the answer is an
  // empty array and not a 404.
  EXPECT_EQ(dump(*get("/purchases/" + purchase + "/returnable").json().find("items")), "[]");
  auto res = get("/sales/" + purchase + "/returnable");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "Penjualan tidak ditemukan");
  res = get("/purchases/" + sale + "/returnable");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "Pembelian tidak ditemukan");
  EXPECT_EQ(get("/purchases/" + sale + "/returnable", token("kasir")).status, 403);
  // The id does not exist, yet the answer is 403 and not 404: the right is checked before the sale
  // is looked up, so a user without it cannot learn which ids exist.
  EXPECT_EQ(get("/sales/tidak-ada/returnable", token("pembelian")).status, 403);
}

TEST_F(ReturnReads, DetailsCarryTheirDocumentPartyAndLines) {
  buy({{mie.id, 10, 1000}});
  // The lower-case name is deliberate. A sort that ignores case would put "apel" before "Zebra",
  // while the expected order compares capitals as smaller. The sale and the return both list apel
  // first, so entry order cannot produce the expected result either.
  kvtest::ProductRows zebra = product("Zebra", {{"pcs", 1, true}});
  kvtest::ProductRows apel = product("apel", {{"pcs", 1, true}});
  buy({{zebra.id, 1, 1000}, {apel.id, 1, 1000}});
  std::string sale = sell({{apel.id, 1, 2000}, {zebra.id, 1, 2000}});
  std::string id =
      sale_return(sale, {{sale_line(sale, apel.id), 1}, {sale_line(sale, zebra.id), 1}});
  Value detail = get("/sale-returns/" + id).json();
  EXPECT_EQ(keys(detail), (std::vector<std::string>{
                              "cash_refund", "created_at", "created_by", "created_by_name",
                              "customer_name", "id", "items", "note", "refund_method", "return_no",
                              "sale_id", "sale_invoice_no", "tax_amount", "total"}));
  // A sale without a customer still carries the member, with null as its value. The key list above
  // already demands that it is present.
  EXPECT_TRUE(detail.find("customer_name")->is_null());
  EXPECT_TRUE(detail.find("note")->is_null());
  EXPECT_EQ(str(detail, "created_by"), owner_id());
  EXPECT_EQ(str(detail, "created_by_name"),
            text("SELECT name FROM users WHERE id = '" + owner_id() + "'"));
  // The query needs no WHERE because this is the only sale return stored so far. The credit sale's
  // return has to come after it.
  EXPECT_EQ(str(detail, "created_at"), text("SELECT created_at FROM sale_returns"));
  ASSERT_EQ(items(detail).size(), 2u);
  EXPECT_EQ(str(items(detail)[0], "product_name"), "Zebra");  // capitals sort first
  EXPECT_EQ(keys(items(detail)[1]),
            (std::vector<std::string>{"id", "product_id", "product_name", "product_type", "qty",
                                      "qty_base", "sale_item_id", "subtotal", "unit_id",
                                      "unit_name", "unit_price"}));
  EXPECT_TRUE(items(detail)[1].find("unit_id")->is_null());

  std::string credit = sell({{mie.id, 1, 2000}}, "kredit", 0, customer_id);
  EXPECT_EQ(
      str(get("/sale-returns/" + sale_return(credit, {{sale_line(credit, mie.id), 1}})).json(),
          "customer_name"),
      "Bu Sari");

  std::string purchase = buy({{mie.id, 1, 1000}});
  std::string pid = purchase_return(purchase, {{purchase_line(purchase, mie.id), 1}});
  Value pdetail = get("/purchase-returns/" + pid).json();
  // Unlike a sale return's detail, this one has no refund_method and no tax_amount, and the other
  // party is the supplier.
  EXPECT_EQ(keys(pdetail),
            (std::vector<std::string>{"cash_refund", "created_at", "created_by", "created_by_name",
                                      "id", "items", "note", "purchase_id", "purchase_invoice_no",
                                      "return_no", "supplier_name", "total"}));
  EXPECT_EQ(
      keys(items(pdetail).at(0)),
      (std::vector<std::string>{"id", "product_id", "product_name", "purchase_item_id", "qty",
                                "qty_base", "subtotal", "unit_cost", "unit_id", "unit_name"}));

  // Each route knows only its own kind; tokens and rights come first.
  struct Case {
    // The two 404 cases use ids that exist, but as the other kind of return. The unknown id with
    // the wrong right gives 403, and an existing id with a bad token gives 401, which fixes the
    // order: token, then right, then lookup.
    std::string path, token;
    int status;
    std::string text;
  } cases[] = {
      {"/sale-returns/" + pid, owner(), 404, "Retur penjualan tidak ditemukan"},
      {"/purchase-returns/" + id, owner(), 404, "Retur pembelian tidak ditemukan"},
      {"/sale-returns/tidak-ada", token("pembelian"), 403, "Akses ditolak"},
      {"/purchase-returns/" + pid, token("kasir"), 403, "Akses ditolak"},
      {"/sale-returns/" + id, "salah", 401, "Invalid token"},
  };
  for (const Case& c : cases) {
    auto res = server().get(c.path, c.token);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.text) << c.path;
  }
  // A return whose lines are gone is still a return.
  db().exec("DELETE FROM sale_return_items WHERE sale_return_id = '" + id + "'");
  EXPECT_EQ(dump(*get("/sale-returns/" + id).json().find("items")), "[]");
}

// The return numbers of a list reply, in its order.
std::vector<std::string> numbers(const Value& reply) {
  std::vector<std::string> out;
  for (const Value& row : items(reply)) out.push_back(str(row, "return_no"));
  return out;
}

TEST_F(ReturnReads, ListsFilterSearchAndPage) {
  buy({{mie.id, 20, 1000}});
  std::string walk_in = sell({{mie.id, 5, 2000}});
  std::string credit = sell({{mie.id, 5, 2000}}, "kredit", 0, customer_id);
  // The order of these three returns matters: their rowids 1 to 3 become both the numbers RT-1 to
  // RT-3 and the days of May in the update below. The lists are newest first, so RT-3 leads.
  sale_return(walk_in, {{sale_line(walk_in, mie.id), 1}});
  sale_return(walk_in, {{sale_line(walk_in, mie.id), 1}});
  // Two lines for the same sale item, 3 pieces in all. The item_count of 2 checked further down
  // therefore counts lines, neither products nor pieces.
  sale_return(credit, {{sale_line(credit, mie.id), 1}, {sale_line(credit, mie.id), 2}});
  // Known numbers and times: RT-1 oldest.
  db().exec(
      "UPDATE sale_returns SET return_no = 'RT-' || rowid, "
      "created_at = '2024-05-0' || rowid || ' 10:00:00'; "
      "UPDATE sales SET invoice_no = 'JL-WALKIN' WHERE id = '" +
      walk_in + "'");
  using Numbers = std::vector<std::string>;
  // Without parameters the page is 1 and the limit 25. Values out of range are clamped, not
  // refused: page 0 or -4 becomes 1, limit 0 becomes 1 and 500 becomes 100. A page past the end is
  // kept as asked and comes back empty.
  struct Case {
    // Search ignores case and looks at the return number, the customer's name and the sale's
    // invoice number; a blank one filters nothing. A sale_id makes the search text irrelevant, and
    // an empty sale_id still counts as a filter, one that matches no row. The purchase_id of the
    // other list is ignored here.
    std::string query;
    Numbers rows;
    // The total counts the rows that match the filter, not those on the page: page 2 with limit 2
    // holds one row and still reports 3. Page and limit are the values after clamping.
    int total, page, limit;
  } cases[] = {
      {"", {"RT-3", "RT-2", "RT-1"}, 3, 1, 25},
      {"?page=0&limit=0", {"RT-3"}, 3, 1, 1},
      {"?page=-4&limit=500", {"RT-3", "RT-2", "RT-1"}, 3, 1, 100},
      {"?page=2&limit=2", {"RT-1"}, 3, 2, 2},
      {"?page=9", {}, 3, 9, 25},
      {"?search=%20%20", {"RT-3", "RT-2", "RT-1"}, 3, 1, 25},
      {"?search=", {"RT-3", "RT-2", "RT-1"}, 3, 1, 25},
      {"?search=%25", {"RT-3", "RT-2", "RT-1"}, 3, 1, 25},
      {"?search=rt-2", {"RT-2"}, 1, 1, 25},
      {"?search=sari", {"RT-3"}, 1, 1, 25},
      {"?search=walkin", {"RT-2", "RT-1"}, 2, 1, 25},
      {"?sale_id=" + walk_in + "&search=sari", {"RT-2", "RT-1"}, 2, 1, 25},
      {"?sale_id=&search=sari", {}, 0, 1, 25},
      {"?purchase_id=" + walk_in + "&unknown=1", {"RT-3", "RT-2", "RT-1"}, 3, 1, 25},
  };
  for (const Case& c : cases) {
    auto res = get("/sale-returns" + c.query);
    // Refusals are plain text, so a failed request must stop here before its body is parsed as
    // JSON.
    ASSERT_EQ(res.status, 200) << c.query << ": " << res.body;
    Value reply = res.json();
    EXPECT_EQ(numbers(reply), c.rows) << c.query;
    EXPECT_EQ(num(reply, "total"), c.total) << c.query;
    EXPECT_EQ(num(reply, "page"), c.page) << c.query;
    EXPECT_EQ(num(reply, "limit"), c.limit) << c.query;
  }
  // Takes a copy of the row, because the reply it sits in is a temporary that is gone after this
  // statement.
  Value row = items(get("/sale-returns?search=RT-3").json()).at(0);
  // The same members as the detail, except that item_count stands in for the items array.
  EXPECT_EQ(keys(row), (std::vector<std::string>{
                           "cash_refund", "created_at", "created_by", "created_by_name",
                           "customer_name", "id", "item_count", "note", "refund_method",
                           "return_no", "sale_id", "sale_invoice_no", "tax_amount", "total"}));
  EXPECT_EQ(num(row, "item_count"), 2);
  EXPECT_EQ(str(row, "customer_name"), "Bu Sari");

  // Rejected queries come before the permission; then the permission.
  for (const std::string query :
       {"?page=abc", "?limit=", "?page=1.5", "?page=1e2", "?sale_id=a&sale_id=b",
        "?purchase_id=a&purchase_id=b", "?page=99999999999999999999"}) {
    // This token lacks the right, so a 400 shows the query was parsed first. An empty limit is
    // refused although a missing one is fine, a repeated purchase_id is refused although a single
    // one is ignored, and the twenty-digit page exceeds 64 bits.
    auto res = get("/sale-returns" + query, token("pembelian"));
    EXPECT_EQ(res.status, 400) << query;
    // Only the start of the message is compared; the rest differs with the parameter at fault.
    EXPECT_EQ(res.body.rfind("Failed to deserialize query string: ", 0), 0u) << res.body;
  }
  // The same token with a valid query gets past the parsing and is stopped by the permission.
  EXPECT_EQ(get("/sale-returns", token("pembelian")).status, 403);

  std::string purchase = buy({{mie.id, 5, 1000}});
  // A second supplier, so that a search by supplier name has a row to leave out.
  std::string other_supplier = supplier("CV Makmur");
  auto bought = post("/purchases", "{\"supplier_id\":" + kvtest::quoted(other_supplier) +
                                       ",\"items\":[{\"product_id\":" + kvtest::quoted(mie.id) +
                                       ",\"unit_id\":\"\",\"qty\":2,\"unit_cost\":1000}],"
                                       "\"payment_method\":\"tunai\",\"paid_amount\":0}");
  std::string second = str(bought.json(), "id");
  // Again the order sets the rowids: RT-P1 belongs to Sumber Jaya and RT-P2 to CV Makmur.
  purchase_return(purchase, {{purchase_line(purchase, mie.id), 1}});
  purchase_return(second, {{purchase_line(second, mie.id), 1}});
  db().exec(
      "UPDATE purchase_returns SET return_no = 'RT-P' || rowid, "
      "created_at = '2024-06-0' || rowid || ' 10:00:00'");
  // Mirrors the sale list: an empty purchase_id matches nothing, and here it is sale_id that is
  // ignored.
  struct PurchaseCase {
    std::string query;
    Numbers rows;
  } purchase_cases[] = {
      {"", {"RT-P2", "RT-P1"}},
      {"?search=makmur", {"RT-P2"}},
      {"?purchase_id=" + purchase, {"RT-P1"}},
      {"?purchase_id=", {}},
      {"?sale_id=" + purchase, {"RT-P2", "RT-P1"}},
  };
  for (const PurchaseCase& c : purchase_cases) {
    auto res = get("/purchase-returns" + c.query);
    ASSERT_EQ(res.status, 200) << c.query << ": " << res.body;
    EXPECT_EQ(numbers(res.json()), c.rows) << c.query;
  }
  row = items(get("/purchase-returns?search=RT-P1").json()).at(0);
  EXPECT_EQ(str(row, "supplier_name"), "Sumber Jaya");
  EXPECT_EQ(num(row, "item_count"), 1);
  // A null pointer means the member is absent altogether, which is stricter than a member holding
  // null.
  EXPECT_EQ(row.find("refund_method"), nullptr);
  EXPECT_EQ(get("/purchase-returns", token("kasir")).status, 403);
}

}  // namespace
}  // namespace rettest
