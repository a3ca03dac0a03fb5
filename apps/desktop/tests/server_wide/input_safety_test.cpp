// Hostile input through the real server: quotes and wildcards in searches, path characters in
// ids, numbers at the edge of a double and very long texts. Nothing may answer 500, show what
// it should not, or change a record it was not about.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace {

using kvtest::Response;

// Fixture with a small trading shop: one supplier, two customers, and rice of which 10 were bought
// at 9000 and which sells at 12000. The tests reuse `supplier_id` and `beras` to build their own
// requests and compare the database before and after them.
class InputSafety : public kvtest::TradeTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the helpers below need what it sets up. The supplier and
    // the product must both exist before the purchase, whose body names their ids.
    TradeTest::SetUp();
    // The apostrophes in this name and in the customer's give the search test real records to
    // find.
    supplier_id = supplier("Toko O'Brien");
    customer("Bu Sari");
    customer("O'Brien");
    beras = product("Beras");
    db().exec("UPDATE products SET price_sell = 12000 WHERE id = '" + beras.id + "'");
    // This puts rice in stock, so that a later test can sell one and edit both that sale and this
    // purchase.
    ok_post("/purchases", purchase(beras, "10", "9000"));
  }

  std::string purchase(const kvtest::ProductRows& p, const std::string& qty,
                       const std::string& cost) {
    // The ids are quoted as JSON strings, but `qty` and `cost` go in as raw text, so a caller can
    // send number literals such as 1e300 exactly as written. The line uses the product's first
    // unit, and nothing is paid.
    return R"({"supplier_id": )" + kvtest::quoted(supplier_id) + R"(, "items": [{"product_id": )" +
           kvtest::quoted(p.id) + R"(, "unit_id": )" + kvtest::quoted(p.unit_ids[0]) +
           R"(, "qty": )" + qty + R"(, "unit_cost": )" + cost +
           R"(}], "payment_method": "tunai", "paid_amount": 0})";
  }

  // Every commit any connection made to the file since the last call moves this on.
  std::string data_version() { return text("PRAGMA data_version"); }

  std::string supplier_id;
  kvtest::ProductRows beras;
};

// `text` percent-encoded for a query string or a path segment.
std::string encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char would be undefined for isalnum and would give
  // a wrong index below. The loop goes by length, so a NUL inside the text is encoded as well.
  for (unsigned char c : text) {
    // These are the characters a URL may carry unescaped. The dot is among them, so ".." is sent
    // as it is, while "/" becomes %2F.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte comes first, then the low half: an apostrophe is 0x27 and
      // becomes %27.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Each of the 26 lists is asked with each of the 11 searches under each of four parameter names,
// 1144 requests in all. Every one must answer 200 and none may write.
TEST_F(InputSafety, SearchesWithQuotesAndWildcardsOnlyRead) {
  const std::vector<std::string> lists = {"/products",
                                          "/customers",
                                          "/suppliers",
                                          "/sales?page=1",
                                          "/purchases",
                                          "/receivables",
                                          "/payables",
                                          "/receivable-payments",
                                          "/payable-payments",
                                          "/sale-returns",
                                          "/purchase-returns",
                                          "/expenses",
                                          "/stock-adjustments",
                                          "/stock-usages",
                                          "/reports/sales",
                                          "/reports/stock",
                                          "/reports/stock-movements",
                                          "/reports/profit",
                                          "/reports/cogs",
                                          "/reports/purchases",
                                          "/reports/expenses",
                                          "/reports/receivables",
                                          "/reports/payables",
                                          "/reports/stock-adjustments",
                                          "/reports/sale-returns",
                                          "/reports/purchase-returns"};
  // The list mixes SQL quotes, the LIKE wildcards, the backslash, and long or unusual texts. The
  // text with a NUL needs its explicit length, or the string would end after the "a".
  const std::vector<std::string> searches = {"'",
                                             "\"",
                                             "%",
                                             "_",
                                             "\\",
                                             "' OR '1'='1",
                                             "%' --",
                                             "'); DROP TABLE products; --",
                                             std::string("a\0b", 3),
                                             std::string(4000, 'x'),
                                             "\xE2\x80\x8B"};
  // SQLite changes this value on a connection when another connection commits, so a write by the
  // server during the loop would show. It has to be read before the first request.
  const std::string before = data_version();
  for (const std::string& list : lists) {
    // "/sales?page=1" already has a query, so its parameter is joined with "&".
    const char joint = list.find('?') == std::string::npos ? '?' : '&';
    for (const std::string& search : searches) {
      // The same four names go to every list, whether or not it makes use of them.
      for (const char* key : {"search", "payment_method", "category_id", "sale_id"}) {
        const std::string target = list + joint + key + "=" + encoded(search);
        Response res = server().get(target, owner());
        EXPECT_EQ(res.status, 200) << target << " -> " << res.body;
      }
    }
  }
  EXPECT_EQ(data_version(), before);

  // A quote is a letter of the search, never a way out of it.
  auto names = [&](const std::string& search) {
    std::vector<std::string> out;
    const kv::json::Value found = ok_get("/customers?search=" + encoded(search));
    for (const auto& c : found.as_array()) {
      out.push_back(kvtest::str(c, "name"));
    }
    return out;
  };
  // If the quote could end the literal, the condition would be true for every row and both
  // customers would come back.
  EXPECT_EQ(names("' OR '1'='1"), std::vector<std::string>{});
  // The search ignores case and keeps the apostrophe as a letter, so "o'b" finds O'Brien and not
  // Bu Sari.
  EXPECT_EQ(names("o'b"), std::vector<std::string>{"O'Brien"});
  // The only purchase is the one from SetUp, and its supplier is Toko O'Brien. The total is a
  // count of matches here: the purchase itself is worth 10 × 9000 = 90000.
  EXPECT_EQ(kvtest::num(ok_get("/reports/purchases?search=" + encoded("o'brien")), "total"), 1);
}

TEST_F(InputSafety, IdsWithPathCharactersReachNoFileAndNoOtherRecord) {
  // A file beside the picture folder that a "../" in a product id would name.
  const auto data_dir = server().data_dir();
  // The folder has to exist, because on some systems a path that goes through a missing folder and
  // back out with ".." leads nowhere, and the sentinels would then prove nothing.
  std::filesystem::create_directories(data_dir / "images");
  // Three names, so that a path is caught both when the id is used bare and when a picture
  // extension is added to it.
  for (const char* name : {"sentinel", "sentinel.jpg", "sentinel.png"}) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first request.
    std::ofstream(data_dir / name) << "keep";
  }
  // The ids mix climbing paths in both slash styles, the name of the database file itself, a
  // quote, a NUL and a very long text. None of them is the id of a record.
  const std::vector<std::string> ids = {
      "..", "../sentinel", "..\\sentinel",         "../kelvarind.db",     "../../etc/passwd",
      "/",  "' OR '1'='1", std::string("a\0b", 3), std::string(3000, 'A')};
  // The target is prefix, encoded id and suffix put together. An empty body means that no
  // Content-Type is sent either.
  struct Route {
    const char* method;
    const char* prefix;
    const char* suffix;
    const char* body;
  };
  const std::vector<Route> routes = {
      {"GET", "/products/", "/image", ""},
      {"DELETE", "/products/", "/image", ""},
      {"POST", "/products/", "/image", R"({"data": "iVBORw0KGgo="})"},
      {"DELETE", "/products/", "", ""},
      {"GET", "/sales/", "", ""},
      {"DELETE", "/sales/", "", ""},
      {"GET", "/purchases/", "/returnable", ""},
      {"DELETE", "/purchases/", "", ""},
      {"PUT", "/customers/", "", R"({"name": "Diganti"})"},
      {"DELETE", "/customers/", "", ""},
      {"DELETE", "/expenses/", "", ""},
      {"PUT", "/payment-methods/", "", R"({"name": "Diganti"})"},
      {"DELETE", "/payment-methods/", "", ""},
      {"POST", "/receivables/", "/payments", R"({"amount": 1, "payment_method": "tunai"})"},
      {"DELETE", "/stock-usages/", "", ""},
      {"DELETE", "/sale-returns/", "", ""},
      {"PUT", "/users/", "", R"({"name": "Diganti"})"},
  };
  // These four lists are taken after SetUp and before the first request. The order by id makes
  // them comparable, and `is_active` shows a record that was switched off rather than removed.
  const auto customers = lines("SELECT id, name FROM customers ORDER BY id");
  const auto products = lines("SELECT id, name, is_active, stock_base FROM products ORDER BY id");
  const auto methods = lines("SELECT id, name, is_active FROM payment_methods ORDER BY id");
  const auto users = lines("SELECT id, name FROM users ORDER BY id");
  for (const Route& r : routes) {
    for (const std::string& id : ids) {
      const std::string target = r.prefix + encoded(id) + r.suffix;
      kvtest::Server::Headers headers = {{"Authorization", "Bearer " + owner()}};
      // The first character of an empty body is the terminating NUL, which counts as false.
      if (*r.body) headers.emplace_back("Content-Type", "application/json");
      Response res = server().request(r.method, target, r.body, headers);
      EXPECT_LT(res.status, 500) << r.method << " " << target << " -> " << res.body;
      // The conversion to std::string is needed, since == on two char pointers would compare
      // addresses. Only GET is held to "not 200"; what the changing methods did is judged by the
      // files and tables below.
      if (std::string(r.method) == "GET") {
        EXPECT_NE(res.status, 200) << target;
      }
    }
  }
  for (const char* name : {"sentinel", "sentinel.jpg", "sentinel.png"}) {
    EXPECT_TRUE(std::filesystem::exists(data_dir / name)) << name;
  }
  EXPECT_EQ(lines("SELECT id, name FROM customers ORDER BY id"), customers);
  EXPECT_EQ(lines("SELECT id, name, is_active, stock_base FROM products ORDER BY id"), products);
  EXPECT_EQ(lines("SELECT id, name, is_active FROM payment_methods ORDER BY id"), methods);
  EXPECT_EQ(lines("SELECT id, name FROM users ORDER BY id"), users);
  // SQLite answers with the single row "ok" when it finds the file consistent.
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

TEST_F(InputSafety, FiguresThatOverflowAreRefusedWithNothingStored) {
  // Each number is a finite double; together they pass the largest one.
  const std::string huge = "1e300";
  auto pricey = product("Emas");
  // The price is written straight into the database, not sent through the server. The purchase
  // below brings 10 into stock, so a sale of 5 is not short of goods and fails on its total,
  // 5e308.
  db().exec("UPDATE products SET price_sell = 1e308 WHERE id = '" + pricey.id + "'");
  ok_post("/purchases", purchase(pricey, "10", "1"));
  // Two layers of one piece each at 1.7e308, and a buying price of 1e308 for plus corrections,
  // as figures stored before the number rules could hold them.
  auto dear = product("Berlian");
  // The stock of 2 equals the two layers of one piece inserted below, so this hand-made product
  // does not itself upset the stock check at the end. Both layers together cost 3.4e308, which is
  // past the limit.
  db().exec("UPDATE products SET price_buy_base = 1e308, stock_base = 2 WHERE id = '" + dear.id +
            "'");
  for (const char* layer : {"L1", "L2"}) {
    db().exec(
        "INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, "
        "qty_remaining) VALUES ('" +
        std::string(layer) + "', '" + dear.id + "', 'opening', 1.7e308, 1, 1)");
  }
  // A sale and a purchase of rice to edit into such figures.
  const std::string sale_id = kvtest::str(
      ok_post("/sales", R"({"items": [{"product_id": )" + kvtest::quoted(beras.id) +
                            R"(, "qty": 1}], "payment_method": "tunai", "paid_amount": 12000})"),
      "id");
  // Only the purchase from SetUp holds rice, so the query finds exactly one line.
  const std::string purchase_id =
      text("SELECT purchase_id FROM purchase_items WHERE product_id = '" + beras.id + "'");
  // One row for the whole state: the counts show a record added or removed, and the joined lists
  // show a changed quantity or total in a record that stayed.
  const std::string snapshot =
      "SELECT (SELECT COUNT(*) FROM sales), (SELECT COUNT(*) FROM purchases), (SELECT COUNT(*) "
      "FROM pending_sales), (SELECT COUNT(*) FROM stock_adjustments), (SELECT COUNT(*) FROM "
      "stock_usages), (SELECT COUNT(*) FROM expenses), (SELECT group_concat(stock_base) FROM "
      "products), (SELECT group_concat(qty_remaining) FROM inventory_layers), (SELECT "
      "group_concat(total) FROM sales), (SELECT group_concat(total) FROM purchases), (SELECT "
      "group_concat(qty_base) FROM sale_items), (SELECT group_concat(qty_base) FROM "
      "purchase_items)";
  // This is taken after the ordinary sale above, so that sale belongs to the state that must not
  // change.
  const auto before = lines(snapshot);

  // `refusal` is the exact answer expected; when it is empty, only the status is checked.
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    std::string body;
    std::string refusal;
  };
  // The closing brace is left off on purpose: `sale_of` goes on with the payment fields, while the
  // edit case closes it with "}".
  const std::string five_gold =
      R"({"items": [{"product_id": )" + kvtest::quoted(pricey.id) + R"(, "qty": 5}])";
  const std::string sale_of = five_gold + R"(, "payment_method": "tunai", "paid_amount": 1e308})";
  // The limit is passed in different ways: by one product (5 × 1e308), by a sum of lines (1e308 +
  // 1e308), by the cost of the layers taken (1.7e308 twice), or by the goods added, where a
  // correction from 2 to 10 means 8 × 1e308. The last case, 1e400, does not fit a double even
  // alone.
  const std::vector<Case> cases = {
      {"a purchase line of 1e300 at 1e300", "POST", "/purchases", purchase(beras, huge, huge),
       "Qty item tidak valid"},
      {"purchase lines adding past the largest double", "POST", "/purchases",
       R"({"supplier_id": )" + kvtest::quoted(supplier_id) + R"(, "items": [{"product_id": )" +
           kvtest::quoted(beras.id) + R"(, "unit_id": )" + kvtest::quoted(beras.unit_ids[0]) +
           R"(, "qty": 1, "unit_cost": 1.7e308}, {"product_id": )" + kvtest::quoted(beras.id) +
           R"(, "unit_id": )" + kvtest::quoted(beras.unit_ids[0]) +
           R"(, "qty": 1, "unit_cost": 1.7e308}], "payment_method": "tunai", "paid_amount": 0})",
       "Harga beli tidak valid"},
      {"a sale of 5 at 1e308", "POST", "/sales", sale_of, "Total penjualan tidak valid"},
      {"a sale edited to 5 at 1e308", "PUT", "/sales/" + sale_id, five_gold + "}",
       "Total penjualan tidak valid"},
      {"a purchase edited to a line of 1e300 at 1e300", "PUT", "/purchases/" + purchase_id,
       R"({"items": [{"product_id": )" + kvtest::quoted(beras.id) + R"(, "unit_id": )" +
           kvtest::quoted(beras.unit_ids[0]) + R"(, "qty": 1e300, "unit_cost": 1e300}]})",
       "Qty item tidak valid"},
      {"two sale lines adding past the largest double", "POST", "/sales",
       R"({"items": [{"product_id": )" + kvtest::quoted(pricey.id) +
           R"(, "qty": 1}, {"product_id": )" + kvtest::quoted(pricey.id) +
           R"(, "qty": 1}], "payment_method": "tunai", "paid_amount": 1e308})",
       "Total penjualan tidak valid"},
      {"a parked cart of 5 at 1e308", "POST", "/pending-sales",
       R"({"items": [{"product_id": )" + kvtest::quoted(pricey.id) + R"(, "qty": 5}]})",
       "Total penjualan tidak valid"},
      {"a usage of two pieces at 1.7e308 each", "POST", "/stock-usages",
       R"({"product_id": )" + kvtest::quoted(dear.id) +
           R"(, "qty_base": 2, "expense_date": "2024-05-01"})",
       "Biaya HPP tidak dapat dihitung (nilai terlalu besar)"},
      {"a minus correction of both", "POST", "/stock-adjustments",
       R"({"product_id": )" + kvtest::quoted(dear.id) + R"(, "qty_after": 0, "reason": "hilang"})",
       "Biaya HPP tidak dapat dihitung (nilai terlalu besar)"},
      {"a plus correction of 8 at 1e308", "POST", "/stock-adjustments",
       R"({"product_id": )" + kvtest::quoted(dear.id) + R"(, "qty_after": 10, "reason": "opname"})",
       "Biaya HPP tidak dapat dihitung (nilai terlalu besar)"},
      {"a number past the largest double", "POST", "/sales",
       R"({"items": [{"product_id": )" + kvtest::quoted(beras.id) +
           R"(, "qty": 1e400}], "payment_method": "tunai", "paid_amount": 0})",
       ""},
  };
  for (const Case& c : cases) {
    // The cases use only PUT and POST, so everything that is not PUT is posted.
    Response res = std::string(c.method) == "PUT" ? server().put(c.path, c.body, owner())
                                                  : server().post(c.path, c.body, owner());
    EXPECT_EQ(res.status, 400) << c.what << " -> " << res.body;
    if (!c.refusal.empty()) {
      EXPECT_EQ(res.body, c.refusal) << c.what;
    }
  }
  // Compared once after all the cases, so a refusal that still stored part of its work shows here.
  EXPECT_EQ(lines(snapshot), before);
  EXPECT_TRUE(kvtest::stock_matches_layers(db().conn()));
  // The reports still add up to numbers.
  kv::json::Value sales = ok_get("/reports/sales");
  // JSON has no way to write infinity or NaN as a number, so a revenue that had overflowed could
  // not pass this check.
  EXPECT_TRUE(sales.find("summary")->find("revenue")->is_number());
}

TEST_F(InputSafety, LongAndOddTextsAreKeptAsSentOrRefusedAsJson) {
  // Just under the 2 MiB body limit, a NUL inside, a right-to-left mark: kept as sent.
  for (const std::string& name :
       {std::string(1900 * 1024, 'A'), std::string("x\0y", 3), std::string("\xE2\x80\xAE")}) {
    // The name is sent through `quoted`, which makes it a JSON string whatever bytes it holds. The
    // longest is 1900 × 1024 = 1945600 bytes, which leaves room for the rest of the body below
    // 2097152.
    std::string id =
        kvtest::str(ok_post("/customers", R"({"name": )" + kvtest::quoted(name) + "}"), "id");
    // This stays empty when the customer is not in the list, and the size check below then fails.
    std::string back;
    const kv::json::Value all = ok_get("/customers");
    for (const auto& c : all.as_array()) {
      if (kvtest::str(c, "id") == id) back = kvtest::str(c, "name");
    }
    EXPECT_EQ(back.size(), name.size());
    // A plain true or false check: EXPECT_EQ on the strings would print both names on failure,
    // nearly 2 MB each.
    EXPECT_TRUE(back == name);
  }
  // Read after the accepted customers were added, so that only the refused bodies are measured
  // against it.
  const auto customers = lines("SELECT id FROM customers ORDER BY id");
  struct Case {
    std::string body;
    int status;
  };
  // The first two bodies hold half of a surrogate pair as a JSON escape, and the next two hold raw
  // bytes that are not valid UTF-8; all four get 400. The last is well formed but has 2200 × 1024
  // = 2252800 letters, over the body limit, and gets 413.
  for (const Case& c :
       std::vector<Case>{{R"({"name": "\ud800"})", 400},
                         {R"({"name": "\udc00x"})", 400},
                         {"{\"name\": \"\xff\xfe\"}", 400},
                         {"{\"name\": \"\xed\xa0\x80\"}", 400},
                         {R"({"name": ")" + std::string(2200 * 1024, 'A') + "\"}", 413}}) {
    Response res = server().post("/customers", c.body, owner());
    // Only the first 40 bytes go into the message, as the last body is over 2 MB.
    EXPECT_EQ(res.status, c.status) << c.body.substr(0, 40) << " -> " << res.body;
  }
  // No refused body may leave a customer behind.
  EXPECT_EQ(lines("SELECT id FROM customers ORDER BY id"), customers);
}

}  // namespace
