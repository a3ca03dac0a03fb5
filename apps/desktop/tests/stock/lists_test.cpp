// The corrections and usage lists: filters, order, paging, summaries and row shapes, over rows
// laid straight into the database.
#include "core/stock/lists.hpp"
#include "fixture.hpp"
#include "support/shop_db.hpp"

namespace stocktest {
namespace {

using Ids = std::vector<std::string>;
using Lists = Shop;

// Beras Premium (code BRS-01, unit kg) and Gula (no code, no unit); a row whose product is gone
// and one whose user is gone.
void products(Shop& shop) {
  // The code is passed as an SQL literal, hence the inner quotes. P2 below gets neither code nor
  // unit, so its replies must show null there.
  shop.product("P1", "Beras Premium", "0", "NULL", "barang", "kg", "'BRS-01'");
  shop.product("P2", "Gula", "0");
}

// page and limit are the values the reply must report after correction, which can differ from
// those in the query; total counts the matches on all pages.
struct ListCase {
  std::string query;
  Ids ids;
  std::int64_t total;
  std::int64_t page;
  std::int64_t limit;
  double cost = 0;  // the usage list's summary
};

// a5 points to a missing product and must be absent from both the items and the total, while a2,
// whose user is missing, stays listed.
TEST_F(Lists, CorrectionsFilterOrderAndPage) {
  products(*this);
  const std::string manager = user_id("manager");
  // Lets the rows name a product, a user and expenses that do not exist. The setting belongs to
  // this connection, so the server's own connections are not affected.
  sql("PRAGMA foreign_keys = OFF");
  // a1 falls in the last second of 1 May to test that date_to covers its whole day. a2 and a3
  // share a creation time, so their order depends on the tie-break: the later one comes first.
  sql("INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason, "
      "note, unit_cost, total_cost, expense_id, created_by, created_at) VALUES "
      "('a1', 'P1', 10, 12, 2, 'opname', NULL, 25, 50, NULL, '" +
      manager +
      "', '2024-05-01 23:59:59'),"
      "('a2', 'P2', 5, 3, -2, 'rusak', 'pecah', NULL, 120, 'e2', 'ghost', '2024-05-02 08:00:00'),"
      "('a3', 'P1', 12, 11, -1, 'hilang', NULL, NULL, 25, 'e3', '" +
      manager +
      "', '2024-05-02 08:00:00'),"
      "('a4', 'P2', 3, 4, 1, 'opname', NULL, 0, 0, NULL, '" +
      manager +
      "', '2024-05-03 10:00:00'),"
      "('a5', 'GONE', 1, 2, 1, 'opname', NULL, 0, 0, NULL, '" +
      manager + "', '2024-05-04 10:00:00')");
  sql("PRAGMA foreign_keys = ON");

  // An empty date_from matches nothing, whereas a blank search filters nothing. A search keeps
  // LIKE wildcards: %25 decodes to "%" and matches all four, and "G_la" finds Gula. Pages below 1
  // become 1, and limits are held between 1 and 100, with 25 as the default. A page past the end
  // is reported as asked, with no items but the full total.
  const ListCase cases[] = {
      {"", {"a4", "a3", "a2", "a1"}, 4, 1, 25},
      {"?date_to=2024-05-01", {"a1"}, 1, 1, 25},
      {"?date_from=2024-05-02&date_to=2024-05-02", {"a3", "a2"}, 2, 1, 25},
      {"?date_from=2024-05-02", {"a4", "a3", "a2"}, 3, 1, 25},
      {"?date_from=", {}, 0, 1, 25},
      {"?search=beras", {"a3", "a1"}, 2, 1, 25},
      {"?search=brs-", {"a3", "a1"}, 2, 1, 25},
      {"?search=%20%20", {"a4", "a3", "a2", "a1"}, 4, 1, 25},
      {"?search=%25", {"a4", "a3", "a2", "a1"}, 4, 1, 25},
      {"?search=G_la", {"a4", "a2"}, 2, 1, 25},
      {"?page=0&limit=2", {"a4", "a3"}, 4, 1, 2},
      {"?page=-5&limit=0", {"a4"}, 4, 1, 1},
      {"?page=2&limit=2", {"a2", "a1"}, 4, 2, 2},
      {"?page=9&limit=2", {}, 4, 9, 2},
      {"?limit=500&other=x", {"a4", "a3", "a2", "a1"}, 4, 1, 100},
  };
  for (const ListCase& c : cases) {
    expect_page("/stock-adjustments" + c.query, c.ids, c.total, c.page, c.limit);
  }

  // Newest first, the matches are a4 and then a2, so index 1 is the row with the missing user:
  // created_by keeps the stored id and the name is null. Comparing the whole dump also fixes the
  // set of keys and the number format.
  auto page = get("/stock-adjustments?search=gula").json();
  EXPECT_EQ(kv::json::dump(member(page, "items").as_array().at(1)),
            R"({"created_at":"2024-05-02 08:00:00","created_by":"ghost","created_by_name":null,)"
            R"("expense_id":"e2","id":"a2","note":"pecah","product_id":"P2",)"
            R"("product_name":"Gula","qty_after":3.0,"qty_before":5.0,"qty_delta":-2.0,)"
            R"("reason":"rusak","sku":null,"total_cost":120.0,"unit_cost":null})");
  EXPECT_NE(kv::json::dump(member(page, "items").as_array().at(0))
                .find(R"("created_by_name":"Uji manager")"),
            std::string::npos);

  // Anyone who reads products reads corrections; a malformed query is refused first.
  EXPECT_EQ(send("GET", "/stock-adjustments", "", "kasir").status, 200);
  const std::string decoder = "Failed to deserialize query string";
  // Whole numbers out of range are corrected, as in the table above, but a value that is not a
  // whole number, or a repeated key, is refused.
  expect_answers("GET", "/stock-adjustments",
                 {{"kasir", "page=abc", 400, decoder},
                  {"kasir", "page=", 400, decoder},
                  {"kasir", "limit=1&limit=2", 400, decoder},
                  {"kasir", "page=1.5", 400, decoder}});
}

TEST_F(Lists, UsagesFilterByExpenseDayWithSummaryOverAllPages) {
  products(*this);
  const std::string manager = user_id("manager");
  sql("PRAGMA foreign_keys = OFF");
  // u1 was created after u2 and u3 but belongs to the earliest expense day, so it must be listed
  // last. u5 has no product; counting it would raise the unfiltered cost from 1000 to 2000.
  sql("INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date, "
      "note, created_by, created_at) VALUES "
      "('u1', 'P1', 1, 100, 'e1', '2024-04-30', NULL, '" +
      manager +
      "', '2024-05-02 10:00:00'),"
      "('u2', 'P2', 2, 200, 'e2', '2024-05-01', 'dapur', 'ghost', '2024-05-01 09:00:00'),"
      "('u3', 'P1', 3, 300, 'e3', '2024-05-01', NULL, '" +
      manager +
      "', '2024-05-01 10:00:00'),"
      "('u4', 'P2', 4, 400, 'e4', '2024-05-03', NULL, '" +
      manager +
      "', '2024-05-03 10:00:00'),"
      "('u5', 'GONE', 5, 1000, 'e5', '2024-05-03', NULL, '" +
      manager + "', '2024-05-03 11:00:00')");
  sql("PRAGMA foreign_keys = ON");

  // The cost sums all matches, not the page shown: page 2 with limit 1 lists just u3 at 300, yet
  // the summary stays 100 + 200 + 300 + 400 = 1000. The search for gula is trimmed and gives 200 +
  // 400 = 600.
  const ListCase cases[] = {
      {"", {"u4", "u3", "u2", "u1"}, 4, 1, 25, 1000},
      // Booked on 2 May for April: listed under April.
      {"?date_to=2024-04-30", {"u1"}, 1, 1, 25, 100},
      {"?date_from=2024-05-01&date_to=2024-05-03", {"u4", "u3", "u2"}, 3, 1, 25, 900},
      {"?search=%20gula%20", {"u4", "u2"}, 2, 1, 25, 600},
      {"?search=BRS", {"u3", "u1"}, 2, 1, 25, 400},
      {"?page=2&limit=1", {"u3"}, 4, 2, 1, 1000},
      {"?page=5&limit=2", {}, 4, 5, 2, 1000},
      {"?date_from=", {}, 0, 1, 25, 0},
      {"?date_from=2024-06-01", {}, 0, 1, 25, 0},
  };
  for (const ListCase& c : cases) {
    auto reply = expect_page("/stock-usages" + c.query, c.ids, c.total, c.page, c.limit);
    // The expected cost goes through the same JSON writer, so a whole number such as 900 gets the
    // same decimal form as in the reply.
    EXPECT_EQ(kv::json::dump(member(reply, "summary")),
              R"({"total_cost":)" + kv::json::dump(kv::json::Value(c.cost)) + R"(,"usage_count":)" +
                  std::to_string(c.total) + "}")
        << c.query;
  }

  // Both product names contain an "a", so the four usages come back as u4, u3, u2, u1. auto takes
  // its own copy of the array, because the parsed reply is a temporary that ends with this
  // statement.
  auto items = member(get("/stock-usages?search=a").json(), "items").as_array();
  // Fatal, since the indexing below would run past the end of a shorter array.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(kv::json::dump(items[2]),
            R"({"base_unit_name":null,"created_at":"2024-05-01 09:00:00","created_by":"ghost",)"
            R"("created_by_name":null,"expense_date":"2024-05-01","expense_id":"e2","id":"u2",)"
            R"("note":"dapur","product_id":"P2","product_name":"Gula","qty_base":2.0,"sku":null,)"
            R"("total_cost":200.0})");
  EXPECT_EQ(kv::json::dump(items[1]),
            R"({"base_unit_name":"kg","created_at":"2024-05-01 10:00:00","created_by":")" +
                manager +
                R"(","created_by_name":"Uji manager","expense_date":"2024-05-01",)"
                R"("expense_id":"e3","id":"u3","note":null,"product_id":"P1",)"
                R"("product_name":"Beras Premium","qty_base":3.0,"sku":"BRS-01",)"
                R"("total_cost":300.0})");

  auto kasir = send("GET", "/stock-usages", "", "kasir");
  EXPECT_EQ(kasir.status, 403);
  EXPECT_EQ(kasir.body, "Akses ditolak");
  // The same role gets 400 rather than 403 here, which shows that the query is decoded before the
  // permission is checked.
  EXPECT_EQ(send("GET", "/stock-usages?limit=x", "", "kasir").status, 400);
}

// A cost sum the database cannot compute is an error, not a summary of 0.
TEST(UsageListSum, FailureIsReported) {
  kvtest::ShopDb shop;
  // total_cost is declared without a type so that SQLite keeps the values as integers; a REAL
  // column would turn them into floats, whose sum does not overflow. Each value is the largest
  // 64-bit integer, so adding two of them makes SUM fail.
  shop.exec_unchecked(R"SQL(
DROP TABLE stock_usages;
CREATE TABLE stock_usages (id TEXT PRIMARY KEY, product_id TEXT, qty_base REAL, total_cost,
  expense_id TEXT, expense_date TEXT, note TEXT, created_by TEXT, created_at TEXT);
INSERT INTO products (id, name, product_type) VALUES ('P1', 'Gula', 'barang');
INSERT INTO stock_usages VALUES
  ('u1', 'P1', 1, 9223372036854775807, 'e1', '2024-05-01', NULL, 'x', '2024-05-01 10:00:00'),
  ('u2', 'P1', 1, 9223372036854775807, 'e2', '2024-05-01', NULL, 'x', '2024-05-01 11:00:00');
)SQL");
  // Calls the list function directly, without a server, to read the error message itself.
  auto listed = kv::stock::list_stock_usages(shop.pool(), {});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().status, 500);
  EXPECT_NE(listed.error().message.find("integer overflow"), std::string::npos)
      << listed.error().message;
}

}  // namespace
}  // namespace stocktest
