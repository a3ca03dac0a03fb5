// Expenses through the real server: the order of checks on recording and editing, what is
// stored, the list of a date range, and deletion that undoes a stock usage or correction.
#include "core/util/dates.hpp"
#include "stock/fixture.hpp"

namespace stocktest {
namespace {

using kv::json::dump;
using Rows = std::vector<std::string>;
using Expenses = Shop;

// An ExpenseInput body; `method` and `note` are JSON texts (or "" to leave them out).
std::string body(const std::string& category, const std::string& amount, const std::string& date,
                 const std::string& method = "", const std::string& note = "") {
  // The amount goes in as raw JSON text, so a test can send the string "5" with its quotes where a
  // number is expected. The method and note are raw too, which keeps null, an empty string and a
  // field left out apart.
  std::string out = R"({"category_id":)" + quoted(category) + R"(,"amount":)" + amount +
                    R"(,"expense_date":)" + quoted(date);
  if (!method.empty()) out += R"(,"payment_method":)" + method;
  if (!note.empty()) out += R"(,"note":)" + note;
  return out + "}";
}

// Gula: 10 at 1000 (oldest) and 5 at 1200, stock 15.
void two_layers(Shop& shop) {
  // The stock given here must equal the sum of the layers, 10 + 5 = 15, or stock_matches_layers()
  // would fail before anything was tested. Taking 12 uses up A and 2 of B, which costs 10 * 1000 +
  // 2 * 1200 = 12400.
  shop.product("P1", "Gula", "15", "1100");
  shop.layer("A", "P1", 1000, 10, kOld);
  shop.layer("B", "P1", 1200, 5, kNewer);
}

// Creating a usage or a correction answers with the id of that document, so the expense it booked
// has to be read from the document's own row.
std::string expense_of(Shop& shop, const std::string& table, const std::string& id) {
  return shop.one("SELECT expense_id FROM " + table + " WHERE id = '" + id + "'");
}

// A shop with one active and one deactivated category, for tests that need both a category that is
// accepted and one that exists but is refused.
class Recorded : public Shop {
 public:
  void SetUp() override {
    // Comes first, because the requests below need the shop that the base class prepares.
    Shop::SetUp();
    sewa = create("/expense-categories", R"({"name":"Sewa"})");
    closed = create("/expense-categories", R"({"name":"Lama"})");
    EXPECT_EQ(post("/expense-categories/" + closed + "/deactivate", "").status, 200);
  }
  std::string sewa;
  std::string closed;
};

TEST_F(Recorded, CreateChecksInOrderAndStoresWhatWasSent) {
  const std::string decoder = "Failed to deserialize the JSON body into the target type: ";
  const std::string bad_method = "Metode pembayaran tidak valid";
  const std::string bad_date = "Tanggal pengeluaran tidak valid";
  auto before = all_rows();
  // Several bodies are wrong in more than one field, and the answer shows which check comes first:
  // amount, category, method, date. With "nope", "0", "x" and method "x" the amount is named; with
  // the amount put right, the category is. The method is matched by exact case, so "QRIS" fails
  // where "qris" is accepted below, and "internal" cannot be chosen for a new expense.
  expect_answers(
      "POST", "/expenses",
      {{"", body(sewa, "5", "2024-05-01"), 401, "Missing token"},
       {"kasir", R"({"category_id":"x","amount":5})", 422, decoder},
       {"kasir", body(sewa, "\"5\"", "2024-05-01"), 422, decoder},
       {"kasir", body(sewa, "5", "2024-05-01"), 403, "Akses ditolak"},
       {"manager", body("nope", "0", "x", R"("x")"), 400, "Jumlah harus lebih dari 0"},
       {"manager", body(sewa, "-5", "2024-05-01"), 400, "Jumlah harus lebih dari 0"},
       {"manager", body("nope", "5", "x", R"("x")"), 400, "Kategori tidak valid atau nonaktif"},
       {"manager", body("", "5", "2024-05-01"), 400, "Kategori tidak valid atau nonaktif"},
       {"manager", body(closed, "5", "2024-05-01"), 400, "Kategori tidak valid atau nonaktif"},
       {"manager", body(sewa, "5", "x", R"("Tunai")"), 400, bad_method},
       {"manager", body(sewa, "5", "2024-05-01", R"("QRIS")"), 400, bad_method},
       {"manager", body(sewa, "5", "2024-05-01", R"("")"), 400, bad_method},
       {"manager", body(sewa, "5", "2024-05-01", R"("internal")"), 400, bad_method},
       {"manager", body(sewa, "5", ""), 400, bad_date},
       {"manager", body(sewa, "5", "kemarin"), 400, bad_date},
       {"manager", body(sewa, "5", "2024-13-01"), 400, bad_date},
       {"manager", body(sewa, "5", "2024-05-01 10:00"), 400, bad_date}});
  EXPECT_EQ(all_rows(), before);

  struct Case {
    std::string method;  // JSON text, "" to leave it out
    std::string note;
    const char* stored;  // payment_method|note|amount
  };
  // A method left out and a null one both become "tunai", and a note left out or null is stored as
  // NULL. An empty note stays an empty string, and the blanks around " listrik " are kept, unlike
  // those around a category's name.
  const Case cases[] = {
      {"", "", "tunai|<null>|1500.5"},
      {"null", "null", "tunai|<null>|1500.5"},
      {R"("transfer")", R"("")", "transfer||1500.5"},
      {R"("qris")", R"(" listrik ")", "qris| listrik |1500.5"},
  };
  for (const Case& c : cases) {
    auto res = post("/expenses", body(sewa, "1500.5", "2024-05-01", c.method, c.note));
    // An ASSERT, since the id is read from this body and a refusal would have none to give.
    ASSERT_EQ(res.status, 200) << res.body;
    std::string id = member(res.json(), "id").as_string();
    EXPECT_EQ(res.body, R"({"id":")" + id + R"("})");
    EXPECT_EQ(one("SELECT payment_method, note, amount FROM expenses WHERE id = '" + id + "'"),
              c.stored);
    EXPECT_EQ(
        one("SELECT category_id, expense_date, created_by FROM expenses WHERE id = '" + id + "'"),
        sewa + "|2024-05-01|" + user_id("manager"));
  }
}

TEST_F(Recorded, EditChecksTheMethodAndKeepsTheMarkOfAStockExpense) {
  std::string plain = create("/expenses", body(sewa, "100", "2024-05-01", R"("qris")", R"("a")"));
  // Moved into the past so that the edit below gets a later updated_at even if it runs within the
  // same second as the creation.
  sql("UPDATE expenses SET created_at = '2024-05-01 08:00:00', updated_at = '2024-05-01 08:00:00'");
  const std::string bad_method = "Metode pembayaran tidak valid";
  auto before = all_rows();
  // The id is unknown in every row, yet 404 appears only in the last, whose body is valid: the
  // body is checked in full before the expense is looked up.
  expect_answers("PUT", "/expenses/nope",
                 {{"manager", body("nope", "0", "x"), 400, "Jumlah harus lebih dari 0"},
                  {"manager", body(closed, "5", "x"), 400, "Kategori tidak valid atau nonaktif"},
                  {"manager", body(sewa, "5", "x", R"("Tunai")"), 400, bad_method},
                  {"manager", body(sewa, "5", "kemarin"), 400, "Tanggal pengeluaran tidak valid"},
                  {"manager", body(sewa, "5", "2024-05-02"), 404, "Pengeluaran tidak ditemukan"}});
  // This expense exists but no stock document booked it, so "internal" is refused for it just as
  // on creation.
  expect_answers("PUT", "/expenses/" + plain,
                 {{"manager", body(sewa, "5", "2024-05-02", R"("internal")"), 400, bad_method},
                  {"manager", body(sewa, "5", "2024-05-02", R"("")"), 400, bad_method}});
  EXPECT_EQ(all_rows(), before);

  // An edit replaces the whole input. The method and note are not sent, so "qris" and "a" turn
  // into "tunai" and NULL rather than being kept, while the creator and the creation time stay.
  auto res = put("/expenses/" + plain, body(sewa, "250", "2024-05-02"));
  EXPECT_EQ(res.body, R"({"success":true})");
  EXPECT_EQ(one("SELECT amount, expense_date, payment_method, note, created_by, created_at, "
                "updated_at > created_at FROM expenses"),
            "250.0|2024-05-02|tunai|<null>|" + user_id("manager") + "|2024-05-01 08:00:00|1");

  // An expense a usage booked: "internal" stays without a method and is accepted when sent.
  two_layers(*this);
  std::string usage =
      create("/stock-usages", R"({"product_id":"P1","qty_base":2,"expense_date":"2024-05-10"})");
  // From here on the table holds two expenses, so the queries below have to name the id.
  std::string linked = expense_of(*this, "stock_usages", usage);
  std::string fixed = category_id("Pemakaian Barang");
  struct Case {
    std::string method;
    const char* stored;
  };
  // The cases run in order on the same expense. The first keeps the "internal" set by the usage,
  // the second changes it to "tunai", and the third is accepted although the stored method is
  // "tunai" by then, so acceptance does not depend on the method the row has at that moment.
  const Case cases[] = {{"", "internal"}, {R"("tunai")", "tunai"}, {R"("internal")", "internal"}};
  for (const Case& c : cases) {
    EXPECT_EQ(put("/expenses/" + linked, body(fixed, "2000", "2024-05-10", c.method)).status, 200)
        << c.method;
    EXPECT_EQ(one("SELECT payment_method FROM expenses WHERE id = '" + linked + "'"), c.stored);
  }
  expect_answers("PUT", "/expenses/" + linked,
                 {{"manager", body(fixed, "5", "2024-05-10", R"("Internal")"), 400, bad_method}});
}

TEST_F(Recorded, ListShowsOneRangeWithItsSummary) {
  std::string manager = user_id("manager");
  // Row x4 names a creator, "ghost", who is not a user, and the foreign key would refuse it. The
  // check is switched on again right after the insert.
  sql("PRAGMA foreign_keys = OFF");
  // x1 and x2 lie on the first and last day of May, x6 and x5 one day outside on either side. x3
  // has a time in its date, which must not push it out of a range that ends on that day.
  sql("INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, "
      "created_by, created_at) VALUES "
      "('x1', '" +
      sewa + "', 100, '2024-05-01', 'internal', 'stok', '" + manager +
      "', '2024-05-01 09:00:00'),"
      "('x2', '" +
      closed +
      "', 200, '2024-05-31', 'tunai', NULL, NULL, '2024-05-31 10:00:00'),"
      "('x3', '" +
      sewa + "', 300, '2024-05-15 10:30:00', 'qris', NULL, '" + manager +
      "', '2024-05-15 11:00:00'),"
      "('x4', '" +
      sewa +
      "', 400, '2024-05-15', 'tunai', NULL, 'ghost', '2024-05-15 12:00:00'),"
      "('x5', '" +
      sewa +
      "', 500, '2024-06-01', 'tunai', NULL, NULL, '2024-06-01 08:00:00'),"
      "('x6', '" +
      sewa + "', 600, '2024-04-30', 'tunai', NULL, NULL, '2024-04-30 08:00:00')");
  sql("PRAGMA foreign_keys = ON");

  struct Case {
    std::string query;
    Rows ids;
    std::int64_t total;
    std::int64_t page;
    std::int64_t limit;
    double sum;
  };
  const std::string may = "?date_from=2024-05-01&date_to=2024-05-31";
  // The order is by date, newest first. x3 comes before x4 although it was created earlier,
  // because its date text is longer with the same beginning. The total and the sum cover the whole
  // range and not the page: page 2 of 3 rows shows x1 alone but still sums 100 + 200 + 300 + 400 =
  // 1000. A page below 1 becomes 1, and the limit is held between 1 and 100. A page past the end,
  // a reversed range and a bound that is no date give an empty list, not an error.
  const Case cases[] = {
      {may, {"x2", "x3", "x4", "x1"}, 4, 1, 25, 1000},
      {may + "&category_id=" + sewa, {"x3", "x4", "x1"}, 3, 1, 25, 800},
      {may + "&category_id=", {"x2", "x3", "x4", "x1"}, 4, 1, 25, 1000},
      {may + "&category_id=nope", {}, 0, 1, 25, 0},
      {may + "&page=2&limit=3&other=1", {"x1"}, 4, 2, 3, 1000},
      {may + "&page=9&limit=3", {}, 4, 9, 3, 1000},
      {may + "&page=0&limit=0", {"x2"}, 4, 1, 1, 1000},
      {may + "&page=-3&limit=1000", {"x2", "x3", "x4", "x1"}, 4, 1, 100, 1000},
      {"?date_from=2024-05-15&date_to=2024-05-15", {"x3", "x4"}, 2, 1, 25, 700},
      {"?date_from=2024-06-01&date_to=2024-05-01", {}, 0, 1, 25, 0},
      {"?date_from=abc&date_to=2024-12-31", {}, 0, 1, 25, 0},
  };
  for (const Case& c : cases) {
    auto reply = expect_page("/expenses" + c.query, c.ids, c.total, c.page, c.limit);
    // The count in the summary has to agree with the total used for paging, so both are compared
    // with the same number.
    EXPECT_EQ(dump(member(reply, "summary")), R"({"expense_count":)" + std::to_string(c.total) +
                                                  R"(,"expense_total":)" +
                                                  dump(kv::json::Value(c.sum)) + "}")
        << c.query;
  }

  // Without a category the order is x2, x3, x4, x1, which the indexes below rely on.
  auto items = member(get("/expenses" + may).json(), "items").as_array();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(dump(items[0]), R"({"amount":200.0,"category_id":")" + closed +
                                R"(","category_name":"Lama","created_at":"2024-05-31 10:00:00",)"
                                R"("created_by_name":null,"expense_date":"2024-05-31","id":"x2",)"
                                R"("note":null,"payment_method":"tunai"})");
  // This is x4: a creator who matches no user gives a null name, and the expense is still listed.
  EXPECT_EQ(dump(member(items[2], "created_by_name")), "null");
  EXPECT_EQ(dump(member(items[3], "created_by_name")), R"("Uji manager")");
  EXPECT_EQ(dump(member(items[3], "payment_method")), R"("internal")");

  // Without a range: the current local month up to today.
  std::string today = kv::local_today();
  // The first eight characters hold the year and month with both dashes, so 2024-05-17 gives
  // "2024-05-" and then 2024-05-01.
  std::string first = today.substr(0, 8) + "01";
  // The rows inserted above are dated April to June 2024, so this is the only one in the current
  // month.
  std::string now = create("/expenses", body(sewa, "7", today));
  // Bounds that are sent empty count as not sent.
  for (const char* query : {"", "?date_from=&date_to="}) {
    auto reply = expect_page(std::string("/expenses") + query, {now}, 1, 1, 25);
    EXPECT_EQ(member(reply, "date_from").as_string(), first);
    EXPECT_EQ(member(reply, "date_to").as_string(), today);
  }
  EXPECT_EQ(member(get("/expenses" + may).json(), "date_from").as_string(), "2024-05-01");

  const std::string decoder = "Failed to deserialize query string";
  // The query is decoded before the role is checked, so the cashier gets 400 for a bad number, an
  // empty one or a repeated key, and 403 only with a readable query.
  expect_answers("GET", "/expenses",
                 {{"kasir", "page=abc", 400, decoder},
                  {"kasir", "limit=", 400, decoder},
                  {"kasir", "page=1&page=2", 400, decoder},
                  {"kasir", "", 403, "Akses ditolak"}});
}

TEST_F(Expenses, DeletingAUsageExpenseGivesItsLayersBack) {
  two_layers(*this);
  // Taken before the usage exists, so equality at the end means that the usage, its cost rows and
  // its expense are gone and that stock and layers are back.
  auto before = all_rows();
  const std::string estimate = "/stock-usages/estimate?product_id=P1&qty_base=12";
  EXPECT_EQ(get(estimate).body, R"({"total_cost":12400.0})");
  std::string usage =
      create("/stock-usages", R"({"product_id":"P1","qty_base":12,"expense_date":"2024-05-10"})");
  // Row order shows the order of taking: the oldest layer is emptied first and only the remaining
  // 2 come from the next.
  EXPECT_EQ(rows("SELECT layer_id, qty_base FROM stock_usage_costs ORDER BY rowid"),
            (Rows{"A|10.0", "B|2.0"}));
  // An edit of the expense to cash does not cut its link.
  EXPECT_EQ(put("/expenses/" + expense_of(*this, "stock_usages", usage),
                body(category_id("Pemakaian Barang"), "12400", "2024-05-10", R"("tunai")"))
                .status,
            200);

  // The expense's id is read before the request is sent, as the deletion removes the usage row
  // that holds it.
  auto res = del("/expenses/" + expense_of(*this, "stock_usages", usage));
  EXPECT_EQ(res.body, R"({"success":true})");
  EXPECT_EQ(all_rows(), before);
  // The same price as before the usage shows that the quantities went back to their own layers.
  // All 12 in one of them would give another sum.
  EXPECT_EQ(get(estimate).body, R"({"total_cost":12400.0})");
}

TEST_F(Expenses, DeletingAMinusCorrectionExpenseGivesItsLayersBack) {
  two_layers(*this);
  // From 15 down to 3 is a correction of minus 12, which empties A and leaves 3 of B's 5.
  std::string correction =
      create("/stock-adjustments", R"({"product_id":"P1","qty_after":3,"reason":"rusak"})");
  EXPECT_EQ(rows("SELECT layer_id, qty_base FROM stock_adjustment_costs ORDER BY rowid"),
            (Rows{"A|10.0", "B|2.0"}));
  // A later sale took 1 from B: the correction's slices still go back where they came from.
  sql("UPDATE inventory_layers SET qty_remaining = 2 WHERE id = 'B'");
  // The stock is lowered together with the layer, so that the two agree, 0 + 2 = 2, before the
  // deletion.
  sql("UPDATE products SET stock_base = 2");

  auto res = del("/expenses/" + expense_of(*this, "stock_adjustments", correction));
  EXPECT_EQ(res.body, R"({"success":true})");
  // The slices are added to what is left and do not reset a layer to its old quantity: A is 0 +
  // 10, B is 2 + 2 = 4 and not 5. The unit sold in between stays sold, so the stock is 2 + 12 =
  // 14.
  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|10.0", "B|4.0"}));
  EXPECT_EQ(one("SELECT stock_base FROM products"), "14.0");
  for (const char* table :
       {"stock_adjustments", "stock_adjustment_costs", "expenses", "stock_movements"}) {
    EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(Expenses, PlainUnknownAndRefusedDeletes) {
  std::string sewa = create("/expense-categories", R"({"name":"Sewa"})");
  std::string plain = create("/expenses", body(sewa, "100", "2024-05-01"));
  // The manager's deletion on the next line succeeds, which shows that the refused one left the
  // expense in place.
  expect_answers("DELETE", "/expenses/" + plain, {{"kasir", "", 403, "Akses ditolak"}});
  EXPECT_EQ(del("/expenses/" + plain).body, R"({"success":true})");
  // An expense already deleted is answered like one that never existed, so a repeated request gets
  // 404.
  for (const std::string& id : {plain, std::string("nope")}) {
    expect_answer(del("/expenses/" + id), 404, "Pengeluaran tidak ditemukan", id);
  }

  // A plus correction linked to an expense by other means: its touched layer refuses.
  product("P1", "Gula", "0", "40");
  create("/stock-adjustments", R"({"product_id":"P1","qty_after":5,"reason":"opname"})");
  std::string linked = create("/expenses", body(sewa, "200", "2024-05-01"));
  sql("UPDATE stock_adjustments SET expense_id = '" + linked + "'");
  // The plus correction made one layer of 5. With 4 left, one unit counts as used, and the stock
  // is set to match. No WHERE is needed, as the shop has a single layer and a single product.
  sql("UPDATE inventory_layers SET qty_remaining = 4");
  sql("UPDATE products SET stock_base = 4");
  auto before = all_rows();
  expect_answer(del("/expenses/" + linked), 400,
                "Stok dari koreksi plus ini sudah terpakai sebagian; tidak dapat dibatalkan",
                "touched plus layer");
  // The refusal must come before anything is written, so the expense, the correction and the layer
  // are all as they were.
  EXPECT_EQ(all_rows(), before);
}

TEST_F(Expenses, ParallelDeletesOfAUsageExpenseMoveStockOnce) {
  two_layers(*this);
  std::string usage =
      create("/stock-usages", R"({"product_id":"P1","qty_base":12,"expense_date":"2024-05-10"})");
  std::string expense = expense_of(*this, "stock_usages", usage);
  // Six requests race for one expense: one may succeed, and the others must find it gone and
  // answer 404.
  one_succeeded(in_parallel(6, [&] { return del("/expenses/" + expense); }), 404,
                "Pengeluaran tidak ditemukan");
  // The stock was 3 after the usage, and one undoing adds 12 to make 15. A second one would have
  // given 27 and overfilled the layers.
  EXPECT_EQ(one("SELECT stock_base FROM products"), "15.0");
  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|10.0", "B|5.0"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM stock_usages"), "0");
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace stocktest
