// Several clients at once sell, buy, return, correct stock, book usage, delete expenses and pay
// debts on a few shared products. Afterwards the documents, the cost layers and cost rows, the
// debts and the reports must all tell one story, and no request may have failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "core/startup/repairs.hpp"
#include "support/debt_sides.hpp"
#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace {

using kv::json::Value;
using kvtest::num;
using kvtest::Response;

// Eight clients with 40 actions each make 320 actions a round. An action sends one request, or
// none when it finds nothing to act on, so 320 is also the most requests a round can make.
constexpr int kClients = 8;
// A fixed amount of work per client, not a time window, so a slow machine does the same run.
constexpr int kActionsPerClient = 40;

// Refusals a busy shop may rightly answer: stock taken by another till first, a line already
// returned, a debt already paid, a return made smaller than the cash it already gave back, a
// sale or purchase whose returns keep its lines, a document another client removed first.
bool expected_refusal(const Response& res) {
  // Searching backwards from position 0 can only match at the very start, so this is a plain
  // "begins with". It serves messages that go on with changing text, while fixed messages are
  // compared whole.
  auto starts = [&](const char* prefix) { return res.body.rfind(prefix, 0) == 0; };
  // Status and text both have to fit. A 400 with other words is recorded as unexpected, and so is
  // a 401, 403 or 500 whatever it says, because nothing below accepts those.
  if (res.status == 400) {
    return starts("Stok ") || starts("Qty retur ") || starts("Jumlah melebihi ") ||
           starts("Penjualan tidak dapat dihapus") || starts("Pembelian tidak dapat dihapus") ||
           starts("Pembelian dengan retur tidak dapat diubah") ||
           starts("Penjualan dengan retur tidak dapat diubah") || starts("Total baru ") ||
           starts("Total retur ") || res.body == "Item penjualan tidak valid" ||
           res.body == "Item pembelian tidak valid" ||
           // A layer sold from and fully brought back by a return is still named by both cost
           // rows: removing it (a purchase edited or deleted) is refused by the foreign key.
           res.body == "error returned from database: (code: 787) FOREIGN KEY constraint failed";
  }
  // Clients read an id from the database and send the request afterwards, so another client may
  // delete the record in between. These bodies are compared whole, which keeps a 404 for an
  // unknown path from passing as such a race.
  if (res.status == 404) {
    for (const char* gone :
         {"Pengeluaran tidak ditemukan", "Retur penjualan tidak ditemukan",
          "Retur pembelian tidak ditemukan", "Koreksi stok tidak ditemukan",
          "Pemakaian barang tidak ditemukan", "Penjualan tidak ditemukan",
          "Pembelian tidak ditemukan",
          "no rows returned by a query that expected to return at least one row"}) {
      if (res.body == gone) return true;
    }
  }
  return false;
}

// Besides being the fixture this is the data the clients share. SetUp() fills the public fields
// before a thread starts and the clients read them without a lock, so nothing may change them
// while clients run. The two checks belong after the threads are joined, when the books stand
// still.
class ShopUnderLoad : public kvtest::TradeTest {
 protected:
  // The opening stock is bought through the API instead of being written into the tables, because
  // the later checks want a purchase line, a layer and a movement behind each quantity. Supplier
  // and products have to exist before the purchase bodies can name them.
  void SetUp() override {
    TradeTest::SetUp();
    // The sample catalogue stays out of the way: the reports list active goods only.
    db().exec("UPDATE products SET is_active = 0");
    // Taken from the database's local date and not from a C++ clock, so the dates sent with
    // expenses and the report range rest on the same calendar.
    today = text("SELECT date('now', 'localtime')");
    category_id = kvtest::str(ok_post("/expense-categories", R"({"name": "Parkir"})"), "id");
    supplier_id = supplier("Toko Grosir");
    customer_id = customer("Pak Budi");
    for (const char* name : {"Beras", "Minyak", "Telur"}) {
      // The order of the units matters: index 0 of unit_ids is the piece, index 1 the box of ten,
      // and buy(), rebuy() and the opening purchase pick by index.
      products.push_back(product(name, {{"pcs", 1, true}, {"dus", 10, false}}));
      db().exec("UPDATE products SET price_sell = 2500, price_buy_base = 950 WHERE id = '" +
                products.back().id + "'");
    }
    for (const auto& p : products) {
      // Three boxes at 9000 paid in full come to 27000, giving each product 30 base units at a
      // cost of 900.
      ok_post("/purchases", purchase_body(p.unit_ids[1], p.id, 3, 9000, "tunai"));
    }
  }

  void expect_consistent_shop();
  void expect_reports_agree();

 public:
  // A "tunai" purchase is paid in full, so 3 at 9000 sends a paid_amount of 27000.00; with another
  // method it sends 0 and leaves the whole total as debt. The ids go through quoted(), but the
  // method is set between plain quotes and has to be a simple word.
  std::string purchase_body(const std::string& unit_id, const std::string& product_id, int qty,
                            double cost, const std::string& method) {
    return R"({"supplier_id": )" + kvtest::quoted(supplier_id) + R"(, "items": [{"product_id": )" +
           kvtest::quoted(product_id) + R"(, "unit_id": )" + kvtest::quoted(unit_id) +
           R"(, "qty": )" + std::to_string(qty) + R"(, "unit_cost": )" + money(cost) +
           R"(}], "payment_method": ")" + method + R"(", "paid_amount": )" +
           (method == "tunai" ? money(cost * qty) : "0") + "}";
  }

  // Fixes amounts at two decimals, so 8410.5 becomes "8410.50". It is static and public because
  // Client::pay() writes its amounts with it too.
  static std::string money(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
  }

  std::string today;
  std::string category_id;
  std::string supplier_id;
  std::string customer_id;
  // Client::any_product() draws an index from 0 to 2, so there have to be at least three. The
  // stock report is also expected to list exactly as many items as this holds.
  std::vector<kvtest::ProductRows> products;
};

// One client's share of the run: its own connection to the file for picking what to act on,
// its own random sequence, and a record of every answer it did not expect.
class Client {
 public:
  // The seed fixes what a client draws, not what it meets: the order in which the requests of
  // several clients land differs between runs, and with it the rows each draw finds.
  Client(ShopUnderLoad& shop, int seed, const std::filesystem::path& data_dir)
      : shop_(shop), rng_(seed), db_(kvtest::Db::in(data_dir)) {}

  // May be called again for another round. The random sequence goes on where it stopped and the
  // counters keep adding up, so a further round tries new choices and the totals cover all rounds.
  void run() {
    // An entry's share of the list is its probability. Of the 22 entries two are the cash sale, so
    // it comes up about once in eleven draws and each other entry about once in 22. A new kind of
    // action is required to succeed only when its route is also listed in the test.
    const std::vector<std::function<void()>> actions = {[&] { sell("tunai"); },
                                                        [&] { sell("tunai"); },
                                                        [&] { sell("kredit"); },
                                                        [&] { buy("tunai"); },
                                                        [&] { buy("kredit"); },
                                                        [&] { return_sold(); },
                                                        [&] { undo_sale_return(); },
                                                        [&] { return_bought(); },
                                                        [&] { correct_stock(); },
                                                        [&] { use_stock(); },
                                                        [&] { delete_expense(); },
                                                        [&] { pay("receivables"); },
                                                        [&] { pay("payables"); },
                                                        [&] { delete_document("sales"); },
                                                        [&] { delete_document("purchases"); },
                                                        [&] { plain_expense(); },
                                                        [&] { discount_sale(); },
                                                        [&] { rebuy(); },
                                                        [&] { change_sale_return(); },
                                                        [&] { undo_purchase_return(); },
                                                        [&] { undo("stock-adjustments"); },
                                                        [&] { undo("stock-usages"); }};
    std::uniform_int_distribution<std::size_t> pick(0, actions.size() - 1);
    for (int i = 0; i < kActionsPerClient; ++i) actions[pick(rng_)]();
  }

  // The counters have no lock. Each is written by the one thread that runs its client and read by
  // the test after the join. The successes, the refusals and the unexpected answers together make
  // up the requests.
  int requests = 0;
  int refused = 0;
  std::vector<std::string> unexpected;
  std::map<std::string, int> succeeded;  // by "POST /sales/{id}/returns"

 private:
  // Both ends are included: roll(0, 3) gives 0, 1, 2 or 3.
  int roll(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  const kvtest::ProductRows& any_product() {
    return shop_.products[static_cast<std::size_t>(roll(0, 2))];
  }
  // One value of a random row of `sql` ("" when there is none).
  std::string one(const std::string& sql) {
    // The statement passed in may have a WHERE but no ORDER BY or LIMIT of its own, since both are
    // added here. The id it yields can be gone by the time the request arrives, which
    // expected_refusal() allows for.
    return db_.scalar(sql + " ORDER BY random() LIMIT 1").value_or("");
  }

  // The route a request took: its method and path with every id as {id}.
  static std::string route_of(const std::string& method, const std::string& path) {
    std::string route = method + " ";
    // Starts behind the leading slash. A POST to "/sales/", an id and "/returns" gives the
    // segments "sales", the id and "returns", and so "POST /sales/{id}/returns".
    std::size_t at = 1;
    while (at <= path.size()) {
      // For the last segment find() gives npos, which min() brings down to the path's length. The
      // step to end + 1 then lies beyond that length and ends the loop.
      std::size_t end = std::min(path.find('/', at), path.size());
      std::string segment = path.substr(at, end - at);
      // An id is recognised by its 36 characters alone, so a fixed word of that length in a route
      // would be taken for one.
      route += "/" + (segment.size() == 36 ? std::string("{id}") : segment);
      at = end + 1;
    }
    return route;
  }

  // The single way out for a client's requests, so each answer is counted exactly once as a
  // success, a refusal or an unexpected answer. All clients act with the owner's token, which
  // keeps permissions out of this test.
  Response send(const std::string& method, const std::string& path, const std::string& body) {
    const std::string& token = shop_.owner();
    // Whatever is not POST, PUT or GET goes out as DELETE, and neither of the last two carries the
    // body.
    Response res = method == "POST"  ? shop_.server().post(path, body, token)
                   : method == "PUT" ? shop_.server().put(path, body, token)
                   : method == "GET" ? shop_.server().get(path, token)
                                     : shop_.server().del(path, token);
    ++requests;
    // Success means exactly 200. Another 2xx status would not match a refusal either and would
    // land among the unexpected answers.
    if (res.status == 200) {
      ++succeeded[route_of(method, path)];
      return res;
    }
    if (expected_refusal(res)) {
      ++refused;
    } else {
      // Keeps the request together with its answer. The random choices and the timing cannot be
      // rebuilt from a failure message, so the text has to say what was sent.
      unexpected.push_back(method + " " + path + " " + body + " -> " + std::to_string(res.status) +
                           " " + res.body);
    }
    return res;
  }

  // At most 8 pieces at 2500 come to 20000, so the 100000 handed over in a cash sale covers it
  // with change. A credit sale pays nothing and has to name the customer who will owe the total.
  void sell(const std::string& method) {
    const auto& p = any_product();
    std::string body = R"({"items": [{"product_id": )" + kvtest::quoted(p.id) + R"(, "qty": )" +
                       std::to_string(roll(1, 8)) + R"(}], "payment_method": ")" + method +
                       R"(", "paid_amount": )" + (method == "tunai" ? "100000" : "0");
    // The body is still open at this point; its closing brace is added in the send below, so that
    // this field can go in first.
    if (method == "kredit") body += R"(, "customer_id": )" + kvtest::quoted(shop_.customer_id);
    send("POST", "/sales", body + "}");
  }

  void buy(const std::string& method) {
    const auto& p = any_product();
    // One purchase in four is by the box. The factor 10.5 makes the box a little dearer per piece:
    // a roll of 1000 gives 10500 a box or 1050 a piece. Layers of one product thus differ in cost,
    // and a cost row booked against the wrong layer shows.
    const bool box = roll(0, 3) == 0;
    send("POST", "/purchases",
         shop_.purchase_body(p.unit_ids[box ? 1 : 0], p.id, roll(1, 3),
                             roll(800, 1300) * (box ? 10.5 : 1), method));
  }

  void return_sold() {
    // The sale and its line have to come from the same row, which is why this reads rows() and not
    // two calls of one(). The line may have been returned in full already; the server then
    // refuses, and that counts as expected.
    auto row = db_.rows(
        "SELECT sale_id, id FROM sale_items WHERE product_type = 'barang' "
        "ORDER BY random() LIMIT 1");
    if (row.empty()) return;
    send("POST", "/sales/" + row[0][0].value_or("") + "/returns",
         R"({"items": [{"sale_item_id": )" + kvtest::quoted(row[0][1].value_or("")) +
             R"(, "qty": 1}]})");
  }

  void undo_sale_return() {
    std::string id = one("SELECT id FROM sale_returns");
    // With nothing to undo yet no request goes out, so early in a run a client sends fewer
    // requests than it has actions.
    if (!id.empty()) send("DELETE", "/sale-returns/" + id, "");
  }

  // The same return taking back another quantity of its first line.
  void change_sale_return() {
    auto row = db_.rows(
        "SELECT sale_return_id, sale_item_id FROM sale_return_items ORDER BY random() LIMIT 1");
    if (row.empty()) return;
    // A roll of 2 on a line that sold a single piece asks for more than was sold. That has to be
    // refused, as the final check holds the returns of a line to its quantity.
    send("PUT", "/sale-returns/" + row[0][0].value_or(""),
         R"({"items": [{"sale_item_id": )" + kvtest::quoted(row[0][1].value_or("")) +
             R"(, "qty": )" + std::to_string(roll(1, 2)) + "}]}");
  }

  void undo_purchase_return() {
    std::string id = one("SELECT id FROM purchase_returns");
    if (!id.empty()) send("DELETE", "/purchase-returns/" + id, "");
  }

  // A correction or usage deleted through its own route rather than its expense.
  void undo(const std::string& route) {
    // The route is spelled with a hyphen and the table with an underscore, so the name cannot
    // serve for both. Whatever is not "stock-usages" reads the corrections.
    std::string id = one(std::string("SELECT id FROM ") +
                         (route == "stock-usages" ? "stock_usages" : "stock_adjustments"));
    if (!id.empty()) send("DELETE", "/" + route + "/" + id, "");
  }

  void return_bought() {
    auto row = db_.rows("SELECT purchase_id, id FROM purchase_items ORDER BY random() LIMIT 1");
    if (row.empty()) return;
    // Half a unit is 5 base units of a box but 0.5 of a piece, so the stock of a product can
    // become fractional. Two such returns use up a line of one, and a third must be refused.
    send("POST", "/purchases/" + row[0][0].value_or("") + "/returns",
         R"({"items": [{"purchase_item_id": )" + kvtest::quoted(row[0][1].value_or("")) +
             R"(, "qty": 0.5}]})");
  }

  void correct_stock() {
    const auto& p = any_product();
    // Read ahead of the request and without holding anything: sales by other clients may land in
    // between, so the difference the server books can be other than the one rolled below.
    double stock = std::stod(
        db_.scalar("SELECT COALESCE(stock_base, 0) FROM products WHERE id = '" + p.id + "'")
            .value_or("0"));
    // A stock of 12.5 with a roll of -3 becomes 12 and then 9; a stock of 1 with the same roll
    // would be -2 and is held at 0. Rounding down first also turns the halves left by purchase
    // returns into whole counts.
    double after = std::max(0.0, std::floor(stock) + roll(-3, 3));
    send("POST", "/stock-adjustments",
         R"({"product_id": )" + kvtest::quoted(p.id) + R"(, "qty_after": )" +
             std::to_string(after) + R"(, "reason": "opname"})");
  }

  void use_stock() {
    send("POST", "/stock-usages",
         R"({"product_id": )" + kvtest::quoted(any_product().id) +
             R"(, "qty_base": 1, "expense_date": ")" + shop_.today + R"("})");
  }

  // Gives delete_expense() rows that have no stock behind them, next to the internal expenses that
  // belong to usages and corrections.
  void plain_expense() {
    send("POST", "/expenses",
         R"({"category_id": )" + kvtest::quoted(shop_.category_id) +
             R"(, "amount": 1500, "expense_date": ")" + shop_.today + R"("})");
  }

  void delete_expense() {
    // Draws from all expenses, the internal ones included. Deleting one of those has to take its
    // usage or correction along, or the final check finds a usage without its expense.
    std::string id = one("SELECT id FROM expenses");
    if (!id.empty()) send("DELETE", "/expenses/" + id, "");
  }

  // A sale's receipt discount changes its total, its receivable and its payment status.
  void discount_sale() {
    std::string id = one("SELECT id FROM sales");
    if (!id.empty()) {
      // Even the smallest sale, one piece at 2500, keeps a total of 500 under the largest
      // discount. A sale with returns or payments can still be refused, which counts as expected.
      send("PUT", "/sales/" + id, R"({"discount": )" + std::to_string(roll(0, 2000)) + "}");
    }
  }

  // A purchase's lines replaced: its layers go (unless drawn on) and new ones come.
  void rebuy() {
    std::string id = one("SELECT id FROM purchases");
    if (id.empty()) return;
    // The product is drawn anew and need not be the one first bought, so a change can move stock
    // from one product to another. The purchase drawn may also be one of the opening three.
    const auto& p = any_product();
    send("PUT", "/purchases/" + id,
         R"({"items": [{"product_id": )" + kvtest::quoted(p.id) + R"(, "unit_id": )" +
             kvtest::quoted(p.unit_ids[0]) + R"(, "qty": )" + std::to_string(roll(1, 20)) +
             R"(, "unit_cost": )" + std::to_string(roll(800, 1200)) + "}]}");
  }

  // The name serves as table and as route at once, which holds for "sales" and "purchases" but not
  // for the stock tables that undo() handles.
  void delete_document(const std::string& table) {
    std::string id = one("SELECT id FROM " + table);
    if (!id.empty()) send("DELETE", "/" + table + "/" + id, "");
  }

  void pay(const std::string& table) {
    // The remainder is computed by the database at the moment of the draw. Another client may pay
    // the same debt before this payment lands, and the amount is then more than is left, one of
    // the expected refusals.
    auto row = db_.rows("SELECT id, amount - paid_amount FROM " + table +
                        " WHERE status <> 'paid' ORDER BY random() LIMIT 1");
    if (row.empty()) return;
    double left = std::stod(row[0][1].value_or("0"));
    // Pays either everything or a little over half: of 1000 left it sends 1000 or 501. With 0.5
    // left the second form gives 1, more than is owed, and the server has to refuse it.
    double amount = roll(0, 1) == 1 ? left : std::floor(left / 2) + 1;
    // A remainder of 0.004 would be written as 0.00, a payment of nothing.
    if (!(amount >= 0.01)) return;  // sent with two decimals
    send("POST", "/" + table + "/" + row[0][0].value_or("") + "/payments",
         R"({"amount": )" + ShopUnderLoad::money(amount) + R"(, "payment_method": "tunai"})");
  }

  // The fixture outlives the clients, which are locals of the test body.
  ShopUnderLoad& shop_;
  std::mt19937 rng_;
  kvtest::Db db_;
};

// No row breaks the rule: EXPECT_EQ(lines(<offending rows>), none).
const std::vector<std::string> none;

// Only reads, and each query selects the rows that break a rule, so a failure prints the offenders
// instead of a bare count. The small tolerances take up floating point error from sums that
// clients added in different orders.
void ShopUnderLoad::expect_consistent_shop() {
  auto& conn = db().conn();
  EXPECT_TRUE(kvtest::stock_matches_layers(conn));
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(lines("PRAGMA foreign_key_check"), none);

  // Layers stay within what they received; the stock is the sum of its movements.
  EXPECT_EQ(lines("SELECT id, qty_initial, qty_remaining FROM inventory_layers "
                  "WHERE qty_remaining < -1e-6 OR qty_remaining > qty_initial + 1e-6"),
            none);
  // Limited to active products, which leaves out the sample catalogue that SetUp() switched off. A
  // product without movements counts as 0 and not as NULL, so stock without a movement behind it
  // shows up.
  EXPECT_EQ(lines("SELECT p.name, p.stock_base FROM products p WHERE p.is_active = 1 "
                  "AND ABS(COALESCE(p.stock_base, 0) - (SELECT COALESCE(SUM(m.qty_base), 0) "
                  "FROM stock_movements m WHERE m.product_id = p.id)) > 1e-6"),
            none);

  // Every cost row is its layer's cost times its quantity, and each document's cost rows cover
  // exactly its base quantity.
  for (const char* table :
       {"sale_item_costs", "sale_return_item_costs", "purchase_return_item_costs",
        "stock_usage_costs", "stock_adjustment_costs"}) {
    // The LEFT JOIN matters: a cost row whose layer has vanished appears with a NULL layer and is
    // reported, where an inner join would drop it from the result.
    EXPECT_EQ(lines(std::string("SELECT c.id FROM ") + table +
                    " c LEFT JOIN inventory_layers l ON l.id = c.layer_id WHERE l.id IS NULL "
                    "OR ABS(c.unit_cost - l.unit_cost) > 1e-9 "
                    "OR ABS(c.subtotal_cost - c.qty_base * c.unit_cost) > 1e-6"),
              none)
        << table;
  }
  // Pairs the lines of one kind of document with the table of their cost rows. The selects have to
  // name their columns id and qty_base, because the query below refers to them by these names.
  struct Covered {
    const char* lines_sql;  // id, qty_base of each document line that takes stock
    const char* costs_table;
    const char* owner_column;
  };
  // A line of 8 base units may take 5 from one layer and 3 from the next; its two cost rows then
  // have to add up to 8. For corrections only those that lower the stock count, with -3 turned
  // into 3. Upward ones create a layer instead, which is checked further down.
  for (const Covered& c :
       {Covered{"SELECT id, qty_base FROM sale_items WHERE product_type = 'barang'",
                "sale_item_costs", "sale_item_id"},
        Covered{"SELECT id, qty_base FROM sale_return_items WHERE product_type = 'barang'",
                "sale_return_item_costs", "sale_return_item_id"},
        Covered{"SELECT id, qty_base FROM purchase_return_items", "purchase_return_item_costs",
                "purchase_return_item_id"},
        Covered{"SELECT id, qty_base FROM stock_usages", "stock_usage_costs", "stock_usage_id"},
        Covered{"SELECT id, -qty_delta AS qty_base FROM stock_adjustments WHERE qty_delta < 0",
                "stock_adjustment_costs", "stock_adjustment_id"}}) {
    // COALESCE makes a line without any cost row count as 0 and so appear here. With NULL the
    // comparison would be neither true nor false and the line would be passed over.
    EXPECT_EQ(lines(std::string("SELECT d.id, d.qty_base FROM (") + c.lines_sql +
                    ") AS d WHERE ABS(d.qty_base - (SELECT COALESCE(SUM(x.qty_base), "
                    "0) FROM " +
                    c.costs_table + " x WHERE x." + c.owner_column + " = d.id)) > 1e-6"),
              none)
        << c.costs_table;
  }
  // Three figures have to be equal: the expense, the usage's own total and the sum of its cost
  // rows. A usage without cost rows gives NULL in the last comparison and does not show here, but
  // the coverage check above reports it.
  EXPECT_EQ(lines("SELECT u.id FROM stock_usages u LEFT JOIN expenses e ON e.id = u.expense_id "
                  "WHERE e.id IS NULL OR ABS(e.amount - u.total_cost) > 1e-6 OR ABS(u.total_cost "
                  "- (SELECT SUM(subtotal_cost) FROM stock_usage_costs WHERE stock_usage_id = "
                  "u.id)) > 1e-6"),
            none);
  // The same rule for corrections that lowered the stock. The brackets are needed, because AND
  // binds tighter than OR: without them the condition on qty_delta would cover just the first of
  // the three cases.
  EXPECT_EQ(lines("SELECT a.id FROM stock_adjustments a LEFT JOIN expenses e ON e.id = "
                  "a.expense_id WHERE a.qty_delta < 0 AND (e.id IS NULL OR ABS(e.amount - "
                  "a.total_cost) > 1e-6 OR ABS(a.total_cost - (SELECT SUM(subtotal_cost) FROM "
                  "stock_adjustment_costs WHERE stock_adjustment_id = a.id)) > 1e-6)"),
            none);
  // Compares what the layer received, not what it still holds, since sales may have drawn on it
  // since.
  EXPECT_EQ(lines("SELECT a.id FROM stock_adjustments a WHERE a.qty_delta > 0 AND NOT EXISTS ("
                  "SELECT 1 FROM inventory_layers l WHERE l.source_type = 'adjustment' AND "
                  "l.source_id = a.id AND ABS(l.qty_initial - a.qty_delta) < 1e-6)"),
            none);
  // Three boxes make a base quantity of 30, so their layer must have started with 30. This also
  // covers purchases whose lines rebuy() replaced: the new lines need layers of their own.
  EXPECT_EQ(lines("SELECT i.id FROM purchase_items i WHERE NOT EXISTS (SELECT 1 FROM "
                  "inventory_layers l WHERE l.source_type = 'purchase' AND l.source_id = i.id "
                  "AND ABS(l.qty_initial - i.qty_base) < 1e-6)"),
            none);
  // An internal expense lives exactly as long as its usage or correction.
  EXPECT_EQ(lines("SELECT e.id FROM expenses e WHERE e.payment_method = 'internal' AND NOT "
                  "EXISTS (SELECT 1 FROM stock_usages u WHERE u.expense_id = e.id) AND NOT "
                  "EXISTS (SELECT 1 FROM stock_adjustments a WHERE a.expense_id = e.id)"),
            none);

  // Returns stay within their lines and add up to their totals.
  EXPECT_EQ(lines("SELECT i.id FROM sale_items i WHERE (SELECT COALESCE(SUM(r.qty), 0) FROM "
                  "sale_return_items r WHERE r.sale_item_id = i.id) > i.qty + 1e-4"),
            none);
  // Half units add up here, so a line of 1 may carry two returns of 0.5 but not a third.
  EXPECT_EQ(lines("SELECT i.id FROM purchase_items i WHERE (SELECT COALESCE(SUM(r.qty), 0) FROM "
                  "purchase_return_items r WHERE r.purchase_item_id = i.id) > i.qty + 1e-4"),
            none);
  EXPECT_EQ(lines("SELECT r.id FROM sale_returns r WHERE ABS(r.total - (SELECT SUM(subtotal) "
                  "FROM sale_return_items WHERE sale_return_id = r.id)) > 1e-6"),
            none);
  EXPECT_EQ(lines("SELECT r.id FROM purchase_returns r WHERE ABS(r.total - (SELECT "
                  "SUM(subtotal) FROM purchase_return_items WHERE purchase_return_id = r.id)) > "
                  "1e-6"),
            none);

  // Each debt is its document's total less its returns, paid by its payments less the cash its
  // returns handed back (never above its amount), and its document shows the same paid figure
  // and status.
  for (const kvtest::DebtSide& d : kvtest::debt_sides()) {
    // Supplies the joined tables, with x as the debt and s as its document, and the expressions
    // for what is owed, paid and handed back. One query thus serves each side.
    const kvtest::DebtSql q = kvtest::debt_sql(d);
    // Say a debt of 5000 was paid in full and goods for 2000 came back: owed is 3000, payments
    // 5000, refunds 2000, so paid_amount must be 3000 and the status "paid". A debt brought down
    // to 0 by returns counts as "paid" as well, since 0 reaches 0 less the tolerance.
    EXPECT_EQ(lines("SELECT x.id, x.amount, x.paid_amount, x.status, s.paid_amount, "
                    "s.payment_status FROM " +
                    q.from + " WHERE ABS(x.amount - " + q.owed +
                    ") > 1e-6 OR ABS(x.paid_amount - " + q.payments + " + " + q.refunds +
                    ") > 1e-6 OR x.paid_amount > x.amount + 1e-6 "
                    "OR ABS(s.paid_amount - x.paid_amount) > 1e-6 OR s.payment_status <> x.status "
                    "OR x.status <> CASE WHEN x.paid_amount >= x.amount - 1e-4 THEN 'paid' "
                    "WHEN x.paid_amount > 1e-4 THEN 'partial' ELSE 'unpaid' END"),
              none)
        << d.debts;
  }
}

// The statement is set in as a subquery, so it must be one SELECT of one value without a
// semicolon. SUM over no rows gives NULL, which becomes 0 here.
double sql_number(kvtest::TradeTest& t, const std::string& sql) {
  return t.number("SELECT COALESCE((" + sql + "), 0)");
}

// The tolerance grows with the expected value: 1e-6 around zero, 2 at two million.
void expect_near(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::abs(want))) << what;
}

// Holds each figure against a sum taken straight from the tables. Those sums carry no date
// condition, which is right only as long as the range below takes in everything the shop has
// booked.
void ShopUnderLoad::expect_reports_agree() {
  // Everything happened today; the range also holds a run that crossed midnight.
  const std::string range = "?date_from=" + text("SELECT date('now', 'localtime', '-1 day')") +
                            "&date_to=" + text("SELECT date('now', 'localtime', '+1 day')") +
                            "&limit=100";
  auto summary = [&](const std::string& report) {
    Value reply = ok_get("/reports/" + report + range);
    const Value* found = reply.find("summary");
    return found ? *found : Value();
  };
  auto expect_summary = [&](const std::string& report,
                            const std::vector<std::pair<std::string, std::string>>& want) {
    // The report is fetched once and all its figures are read from that one reply. The label, such
    // as "sales.revenue", says which figure is off.
    Value got = summary(report);
    for (const auto& [key, sql] : want) {
      expect_near(num(got, key), sql_number(*this, sql), report + "." + key);
    }
  };
  // Used for both the cogs and the profit report, so the two have to agree with each other as well
  // as with the cost rows.
  const std::string cogs = "SELECT SUM(subtotal_cost) FROM sale_item_costs";
  const std::string cogs_return = "SELECT SUM(subtotal_cost) FROM sale_return_item_costs";
  expect_summary("sales", {{"revenue", "SELECT SUM(total) FROM sales"},
                           {"transactions", "SELECT COUNT(*) FROM sales"}});
  expect_summary("purchases", {{"purchase_total", "SELECT SUM(total) FROM purchases"},
                               {"purchase_count", "SELECT COUNT(*) FROM purchases"}});
  expect_summary("sale-returns", {{"refund_total", "SELECT SUM(total) FROM sale_returns"},
                                  {"return_count", "SELECT COUNT(*) FROM sale_returns"}});
  expect_summary("purchase-returns", {{"return_total", "SELECT SUM(total) FROM purchase_returns"},
                                      {"return_count", "SELECT COUNT(*) FROM purchase_returns"}});
  expect_summary("cogs", {{"cogs", cogs},
                          {"cogs_return", cogs_return},
                          {"net_cogs", "SELECT (" + cogs + ") - (" + cogs_return + ")"}});
  // Gross revenue is the sum of the line subtotals, whereas the sales report is held to the sales'
  // totals, which a receipt discount lowers. The two may therefore differ in the same run.
  expect_summary(
      "profit",
      {{"gross_revenue", "SELECT SUM(subtotal) FROM sale_items"},
       {"return_total", "SELECT SUM(total) FROM sale_returns"},
       {"cogs", cogs},
       {"cogs_return", cogs_return},
       {"expense_total", "SELECT SUM(amount) FROM expenses"},
       {"adjustment_loss", "SELECT SUM(total_cost) FROM stock_adjustments WHERE qty_delta < 0"},
       {"adjustment_gain", "SELECT SUM(total_cost) FROM stock_adjustments WHERE qty_delta > 0"}});

  // The day opened empty: every quantity and value in and out adds up to what the layers hold.
  Value moves = ok_get("/reports/stock-movements" + range);
  const Value* items = moves.find("items");
  // Has to be an ASSERT: it leaves this function before the lines below use a missing or wrongly
  // typed list.
  ASSERT_TRUE(items && items->is_array());
  EXPECT_EQ(items->as_array().size(), products.size());
  for (const Value& row : items->as_array()) {
    const std::string id = kvtest::str(row, "id");
    SCOPED_TRACE(kvtest::str(row, "name"));
    const std::string of = " WHERE product_id = '" + id + "'";
    // The opening purchases of SetUp() fall inside the range, so they count as incoming and
    // nothing is there before it.
    expect_near(num(row, "stok_awal"), 0, "stok_awal");
    expect_near(num(row, "nilai_stok_awal"), 0, "nilai_stok_awal");
    expect_near(
        num(row, "masuk"),
        sql_number(*this, "SELECT SUM(qty_base) FROM stock_movements" + of + " AND qty_base > 0"),
        "masuk");
    // Outgoing movements are stored as negative quantities; the minus sign turns their sum into
    // the positive figure the report shows.
    expect_near(
        num(row, "keluar"),
        sql_number(*this, "SELECT -SUM(qty_base) FROM stock_movements" + of + " AND qty_base < 0"),
        "keluar");
    expect_near(num(row, "stok_akhir"),
                sql_number(*this, "SELECT stock_base FROM products WHERE id = '" + id + "'"),
                "stok_akhir");
    // Values what is left at each layer's own cost: 5 left at 900 and 10 left at 1050 make 15000,
    // not 15 times some average or current price.
    expect_near(
        num(row, "nilai_stok_akhir"),
        sql_number(*this, "SELECT SUM(qty_remaining * unit_cost) FROM inventory_layers" + of),
        "nilai_stok_akhir");
  }
}

// Runs the clients until each listed kind of request has succeeded, then checks the answers, the
// books, the reports and the start-up repairs, in that order. The restart comes last because it
// could alter rows that the earlier checks need to see as the clients left them.
TEST_F(ShopUnderLoad, EveryAreaAgreesAfterEightClientsWorkTheSameProducts) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    // Seeds 1000 to 1007, so no two clients draw the same sequence. The clients are kept across
    // rounds together with their counters.
    clients.push_back(std::make_unique<Client>(*this, 1000 + i, server().data_dir()));
  }
  // Has to be spelled the way Client::route_of() spells it, method first and ids as {id}; a
  // different spelling would never be counted as a success.
  const std::vector<std::string> routes = {"POST /sales",
                                           "POST /purchases",
                                           "POST /sales/{id}/returns",
                                           "DELETE /sale-returns/{id}",
                                           "PUT /sale-returns/{id}",
                                           "POST /purchases/{id}/returns",
                                           "DELETE /purchase-returns/{id}",
                                           "POST /stock-adjustments",
                                           "DELETE /stock-adjustments/{id}",
                                           "POST /stock-usages",
                                           "DELETE /stock-usages/{id}",
                                           "DELETE /expenses/{id}",
                                           "POST /receivables/{id}/payments",
                                           "POST /payables/{id}/payments",
                                           "DELETE /sales/{id}",
                                           "DELETE /purchases/{id}",
                                           "PUT /sales/{id}",
                                           "PUT /purchases/{id}"};
  int requests = 0, refused = 0;
  std::map<std::string, int> succeeded;
  // Starts from zero each time, because the clients' counters already cover all rounds and adding
  // to the old sums would count the earlier ones twice. Returns true while some listed route has
  // no success yet.
  auto tally = [&] {
    requests = refused = 0;
    succeeded.clear();
    for (const auto& client : clients) {
      requests += client->requests;
      refused += client->refused;
      for (const auto& [route, n] : client->succeeded) succeeded[route] += n;
    }
    return std::ranges::any_of(routes, [&](const std::string& r) { return succeeded[r] == 0; });
  };
  // Which request lands first decides what the next one finds (a return another till already
  // removed is refused), so a round may leave a kind of request without a success: another
  // round of the same clients follows then, a few at most.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    for (auto& client : clients) threads.emplace_back([c = client.get()] { c->run(); });
    // All threads have to be finished before tally() reads the counters, which have no lock.
    for (auto& t : threads) t.join();
    // After five rounds, 1600 actions at most, the loop gives up, and the check on each route
    // below then names the one that never succeeded.
    if (!tally()) break;
  }

  // Comparing with the empty list prints the recorded requests and their answers when there are
  // any.
  for (const auto& client : clients) EXPECT_EQ(client->unexpected, none);
  // The run did real work: most requests went through, and every kind of them at least once.
  EXPECT_GT(requests, 200);
  // Guards against a run that passes because nearly everything was refused: books that hardly
  // changed would agree easily.
  EXPECT_LT(refused, requests / 2);
  for (const auto& route : routes) EXPECT_GT(succeeded[route], 0) << route;

  expect_consistent_shop();
  expect_reports_agree();

  // The start-up repairs find nothing to mend in books the areas wrote.
  const std::vector<std::string> books = {
      "SELECT id, qty_remaining, unit_cost FROM inventory_layers",
      "SELECT id, stock_base FROM products",
      "SELECT id, qty_base, movement_type, reference_id FROM stock_movements",
      "SELECT id, layer_id, unit_cost, subtotal_cost FROM sale_item_costs",
      "SELECT id, layer_id, unit_cost, subtotal_cost FROM sale_return_item_costs",
      "SELECT id, layer_id, unit_cost, subtotal_cost FROM purchase_return_item_costs",
      "SELECT id, amount FROM expenses",
      "SELECT id, total, paid_amount, payment_status FROM sales",
      "SELECT id, amount, paid_amount, status FROM receivables",
      "SELECT id, amount, paid_amount, status FROM payables"};
  // Taken before the restart and ordered by id, so that a row keeps its place and the lists can be
  // compared as they are.
  std::vector<std::vector<std::string>> before;
  for (const std::string& sql : books) before.push_back(lines(sql + " ORDER BY id"));
  // Belongs between the snapshot and the restart.
  db().exec(kv::startup::kForgetSoundDataSql);  // so that the start runs every repair
  restart_server();
  for (std::size_t i = 0; i < books.size(); ++i) {
    // Runs the same statement as the snapshot did, so a repair that altered, added or removed a
    // row shows under the query of its table.
    EXPECT_EQ(lines(books[i] + " ORDER BY id"), before[i]) << books[i];
  }
}

}  // namespace
