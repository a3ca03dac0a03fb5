// The sales list: its two forms, paging, search and the row it answers.
#include "fixture.hpp"

namespace salestest {
namespace {

class SaleList : public SalesTest {
 protected:
  // `count` sales straight into the file, one a minute from 2024-03-01, alternating between the
  // kasir (with customer "Bu Wati") and the owner (without customer).
  void many_sales(int count) {
    // Customer names are reached through this id, so the customer row has to exist before the
    // sales that point to it.
    std::string wati = customer("Bu Wati");
    // The recursion counts i from 1 to `count`, so `count` must be at least 1: the first row comes
    // out whatever the bound is. Even i gets the customer and the kasir, odd i a null customer and
    // the owner. With i minutes added to the start time, the highest i is the newest sale.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count) +
        ") INSERT INTO sales (id, invoice_no, customer_id, subtotal, total, payment_method, "
        "created_by, created_at) SELECT 'S' || i, 'JL-2024' || printf('%06d', i), CASE i % 2 "
        "WHEN 0 THEN '" +
        wati + "' END, i, i, 'tunai', CASE i % 2 WHEN 0 THEN '" + user_id("kasir") + "' ELSE '" +
        user_id("owner") + "' END, datetime('2024-03-01 00:00:00', '+' || i || ' minutes') FROM n");
  }
  Value list(const std::string& query) {
    auto res = server().get("/sales" + query, token());
    EXPECT_EQ(res.status, 200) << query << ": " << res.body;
    return res.status == 200 ? res.json() : Value();
  }
};

TEST_F(SaleList, BothFormsAndThePageWindow) {
  // One sale more than the 500 the bare form answers, so the cap shows, and the newest sale, S501,
  // must come first.
  many_sales(501);
  Value bare = list("");
  ASSERT_TRUE(bare.is_array());
  EXPECT_EQ(bare.as_array().size(), 500u);
  EXPECT_EQ(bare.as_array().front().find("id")->as_string(), "S501");
  // An unknown parameter does not switch to the paged form; the answer is still a bare array.
  EXPECT_EQ(list("?foo=1").as_array().size(), 500u);

  struct Case {
    std::string query;
    std::int64_t page, limit;
    std::size_t items;
    std::string first;
  };
  // Naming any of search, page or limit, even an empty search, gives the paged form. Limits are
  // held to 1..100 and pages to at least 1. Page 3 of 10 skips 20 sales, S501 to S482, and so
  // starts at S481. The largest 64-bit page must come back as an empty page, though its offset
  // would not fit in 64 bits.
  for (const Case& c : std::vector<Case>{
           {"?search=", 1, 25, 25, "S501"},
           {"?page=1", 1, 25, 25, "S501"},
           {"?limit=0", 1, 1, 1, "S501"},
           {"?limit=101", 1, 100, 100, "S501"},
           {"?page=-3&limit=10", 1, 10, 10, "S501"},
           {"?page=3&limit=10", 3, 10, 10, "S481"},
           {"?page=9223372036854775807&limit=100", 9223372036854775807, 100, 0, ""},
           {"?search=%20%09", 1, 25, 25, "S501"},
       }) {
    SCOPED_TRACE(c.query);
    Value page = list(c.query);
    EXPECT_EQ(page.find("page")->as_int(), c.page);
    EXPECT_EQ(page.find("limit")->as_int(), c.limit);
    EXPECT_EQ(page.find("total")->as_int(), 501);
    ASSERT_EQ(page.find("items")->as_array().size(), c.items);
    // A page past the end has no first item to look at.
    if (c.items) {
      EXPECT_EQ(page.find("items")->as_array()[0].find("id")->as_string(), c.first);
    }
  }

  for (const std::string query : {"?limit=1.5", "?page=", "?page=abc", "?limit=2&limit=3"}) {
    SCOPED_TRACE(query);
    // The query is read before the permission.
    auto res = server().get("/sales" + query, token("pembelian"));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body.rfind("Failed to deserialize query string", 0), 0u) << res.body;
  }
  EXPECT_NE(server().get("/sales?limit=2&limit=3", token()).body.find("duplicate field `limit`"),
            std::string::npos);
  // The same role with a readable query gets as far as the permission check, which tells this 403
  // from the 400s above.
  EXPECT_EQ(server().get("/sales", token("pembelian")).status, 403);
}

TEST_F(SaleList, SearchMatchesNumberCustomerAndCashier) {
  many_sales(6);
  struct Case {
    std::string search;
    std::int64_t total;
  };
  // Of six sales, 2, 4 and 6 carry both the kasir and the customer, hence 3 for either name.
  // Blanks around the term are trimmed. No number holds a percent sign, so `%` matching all six
  // shows it works as a wildcard, as `_` does for a single character.
  for (const Case& c : std::vector<Case>{{"Uji%20kasir", 3},
                                         {"wati", 3},
                                         {"%20%20000005%20", 1},
                                         {"%25", 6},
                                         {"JL-2024_0000_", 6},
                                         {"nobody", 0}}) {
    SCOPED_TRACE(c.search);
    Value page = list("?search=" + c.search);
    EXPECT_EQ(page.find("total")->as_int(), c.total);
    EXPECT_EQ(page.find("items")->as_array().size(), static_cast<std::size_t>(c.total));
  }
}

TEST_F(SaleList, TheRowOfASale) {
  std::string p = product("Kopi", 5000);
  std::string s = product("Seduh", 1000, "jasa");
  layer(p, 10, 3000);
  // 2 x 5000 + 1000 + 5000 = 16000, so 20000 paid leaves 4000 change. The item count is 3 because
  // it counts lines, not the quantity of 4 or the two products.
  std::string id = sold("[" + line(p, 2) + ", " + line(s, 1) + ", " + line(p, 1) + "]",
                        "\"paid_amount\": 20000");
  // A tax figure the list cannot read as a number is answered as 0.
  sql("UPDATE sales SET tax_amount = 'x' WHERE id = '" + id + "'");
  Value rows = list("?search=Administrator");
  ASSERT_EQ(rows.find("items")->as_array().size(), 1u);
  Value row = rows.find("items")->as_array()[0];
  // The server makes these two values, so they are taken from the row itself; the comparison below
  // fixes their place, not their content.
  std::string created_at = row.find("created_at")->as_string();
  std::string invoice = row.find("invoice_no")->as_string();
  // Comparing the whole text also catches an extra member or a number written in another form.
  EXPECT_EQ(
      kv::json::dump(row),
      "{\"change_amount\":4000.0,\"created_at\":\"" + created_at + "\",\"created_by\":\"" +
          user_id("owner") +
          "\",\"created_by_name\":\"Administrator\",\"customer_id\":null,\"customer_name\":null,"
          "\"discount\":0.0,\"id\":\"" +
          id + "\",\"invoice_no\":\"" + invoice +
          "\",\"item_count\":3,\"paid_amount\":20000.0,\"payment_method\":\"tunai\","
          "\"payment_status\":\"paid\",\"subtotal\":16000.0,\"tax_amount\":0.0,"
          "\"total\":16000.0}");
}

}  // namespace
}  // namespace salestest
