// The edges of a report range on every date column, and a product renamed between two sales,
// on the shop of shop.hpp with some of its documents moved to the turn of March 2024.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/shop.hpp"
#include "support/trade.hpp"

namespace {

using kvtest::at;
using kvtest::int_at;
using kvtest::real_at;

// The shop is built and its documents are dated once; the tests only read reports, so they can run
// in any order. Documents that are not moved keep their own dates and must stay outside the ranges
// asked for.
class ReportEdges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shop_ = new kvtest::ReportShop;
    auto& shop = *shop_;
    const auto& ids = shop.ids();
    // The product is renamed, then sold once more (1 kg, from yesterday's layer at 10000).
    shop.ok_put("/products/" + ids.gula,
                R"({"name": "Gula Pasir", "product_type": "barang", "base_unit_name": "kg",
                    "price_sell": 15000, "price_buy_base": 10000, "min_stock_base": 5})");
    // The id is kept so that this sale can be moved too. The payment is 15000 plus 11 % tax, 1650.
    renamed_sale_ =
        kvtest::str(shop.ok_post("/sales", R"({"items": [{"product_id": ")" + ids.gula +
                                               R"(", "qty": 1}], "payment_method": "tunai",
                                   "paid_amount": 16650})"),
                    "id");
    // The two stamps are one second apart, on either side of the midnight between March and April.
    // They carry their own SQL quotes because `move` pastes the value in unquoted.
    const std::string last = "'2024-03-31 23:59:59'", next = "'2024-04-01 00:00:00'";
    // `where` is pasted in as a raw condition, so "1" moves every row of the table. Inside this
    // lambda `at` is the new time and hides kvtest::at.
    auto move = [&](const std::string& table, const std::string& column, const std::string& at,
                    const std::string& where) {
      shop.db().exec("UPDATE " + table + " SET " + column + " = " + at + " WHERE " + where);
    };
    move("sales", "created_at", last, "id = '" + ids.sale_cash + "'");
    move("sales", "created_at", "'2024-03-31 10:00:00'", "id = '" + renamed_sale_ + "'");
    move("sales", "created_at", next, "id = '" + ids.sale_credit + "'");
    // The credit sale is dated 1 April but its receivable 31 March. A receivables report that took
    // the sale's date would count it in the wrong month.
    move("receivables", "created_at", last, "sale_id = '" + ids.sale_credit + "'");
    move("purchases", "created_at", last, "id = '" + ids.purchase_cash + "'");
    move("purchases", "created_at", next, "id = '" + ids.purchase_credit + "'");
    move("payables", "created_at", next, "purchase_id = '" + ids.purchase_credit + "'");
    // The sign of the correction picks the row: the minus one goes to March, the plus one to
    // April.
    move("stock_adjustments", "created_at", last, "qty_delta < 0");
    move("stock_adjustments", "created_at", next, "qty_delta > 0");
    move("expenses", "expense_date", "'2024-03-31'", "note = 'PLN'");
    move("receivable_payments", "paid_at", last, "note = 'Cicilan 1'");
    move("sale_returns", "created_at", last, "1");
    move("purchase_returns", "created_at", next, "1");
    move("payable_payments", "paid_at", next, "amount = 30000");
    // The other expense holds a bare day while this one carries a time, so the expenses report has
    // to place both forms in the right day.
    move("expenses", "expense_date", "'2024-04-01 00:00:00'", "amount = 25000");
  }
  static void TearDownTestSuite() { delete shop_; }
  static inline kvtest::ReportShop* shop_ = nullptr;
  static inline std::string renamed_sale_;
};

TEST_F(ReportEdges, EachDateColumnCountsWholeDaysAtBothEnds) {
  struct Route {
    // The counts are the documents dated in March and those dated 1 April. Sales based routes have
    // 2 in March, the cash sale and the sale after the rename, and the credit sale in April.
    const char* path;
    std::int64_t march, april_first;
  };
  const std::vector<Route> routes = {
      {"/reports/sales", 2, 1},
      {"/reports/tax", 2, 1},
      {"/reports/purchases", 1, 1},
      {"/reports/stock-adjustments", 1, 1},
      {"/reports/expenses", 1, 1},
      {"/reports/receivables", 1, 0},
      {"/reports/payables", 0, 1},
      {"/reports/sales-by-payment-method", 2, 1},
      {"/reports/cogs", 2, 1},
      {"/reports/receivable-payments", 1, 0},
      {"/reports/sale-returns", 1, 0},
      {"/reports/purchase-returns", 0, 1},
      {"/reports/payable-payments", 0, 1},
  };
  struct Range {
    const char* query;
    bool march, april;  // which day's documents it holds
  };
  // A time in a bound is ignored: 12:00 to 08:00 on 31 March would be empty if it counted, yet the
  // whole day is expected. A month or day without its leading zero is not read as a date and finds
  // nothing, as does a range whose end comes before its start.
  const std::vector<Range> ranges = {
      {"date_from=2024-03-01&date_to=2024-03-31", true, false},
      {"date_from=2024-03-31+12:00:00&date_to=2024-03-31+08:00:00", true, false},
      {"date_from=2024-04-01+23:00:00&date_to=2024-04-01", false, true},
      {"date_from=2024-03-01&date_to=2024-04-01", true, true},
      {"date_from=2024-3-1&date_to=2024-03-31", false, false},
      {"date_from=2024-03-01&date_to=2024-3-31", false, false},
      {"date_from=2024-04-01&date_to=2024-03-31", false, false},
  };
  for (const Route& route : routes) {
    for (const Range& range : ranges) {
      auto reply = shop_->report(std::string(route.path) + "?" + range.query);
      // For sales over both months this gives 2 + 1 = 3; with neither day in the range it is 0.
      std::int64_t want = (range.march ? route.march : 0) + (range.april ? route.april_first : 0);
      EXPECT_EQ(int_at(reply, "total"), want) << route.path << "?" << range.query;
      // The bounds come back as sent.
      EXPECT_NE(kvtest::str(reply, "date_from"), "") << route.path;
    }
  }
  // An unreadable bound answers zeros, not a failure.
  auto none = shop_->report("/reports/profit?date_from=2024-3-1&date_to=2024-03-31");
  EXPECT_EQ(real_at(at(none, "summary"), "gross_revenue"), 0.0);
  // The bound is echoed in the form it was sent, even though it could not be read.
  EXPECT_EQ(kvtest::str(none, "date_from"), "2024-3-1");
}

TEST_F(ReportEdges, RenamedProductGivesOneRowPerNameWithItsOwnCost) {
  auto reply = shop_->report("/reports/profit?date_from=2024-03-01&date_to=2024-03-31");
  // March holds the cash sale (Gula 3 kg, 45000, cost 30000) and the sale after the rename
  // (1 kg, 15000, cost 10000).
  EXPECT_EQ(real_at(at(reply, "summary"), "cogs"), 40000.0);
  // 45000 from the sale under the old name plus 15000 from the one after the rename.
  EXPECT_EQ(real_at(at(reply, "summary"), "revenue_barang"), 60000.0);
  // One product gives two rows, since rows are split by the name it was sold under as well as by
  // its id.
  EXPECT_EQ(int_at(reply, "total"), 2);
  const auto& items = at(reply, "items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(kvtest::str(items[0], "product_name"), "Gula");
  // Cost has to be split by name too. Matched on the product id alone, each row would carry the
  // full 40000 instead of 30000 and 10000.
  EXPECT_EQ(real_at(items[0], "cogs"), 30000.0);
  EXPECT_EQ(real_at(items[0], "qty_sold"), 3.0);
  EXPECT_EQ(kvtest::str(items[1], "product_name"), "Gula Pasir");
  EXPECT_EQ(real_at(items[1], "cogs"), 10000.0);
  EXPECT_EQ(real_at(items[1], "revenue"), 15000.0);
  // The shared id shows that these are two names of one product and not two products.
  EXPECT_EQ(kvtest::str(items[0], "product_id"), kvtest::str(items[1], "product_id"));
  // Paging until `total` reaches every row.
  auto second =
      shop_->report("/reports/profit?date_from=2024-03-01&date_to=2024-03-31&limit=1&page=2");
  // With one row a page, the second name must be on page 2. Were `total` to count products instead
  // of rows, a client would stop after page 1.
  EXPECT_EQ(at(second, "items").as_array().size(), 1u);
  // The search finds one name; its row keeps only that name's cost.
  auto pasir =
      shop_->report("/reports/profit?date_from=2024-03-01&date_to=2024-03-31&search=pasir");
  // The search ignores case and looks at the name on the row: "pasir" finds "Gula Pasir" and
  // leaves out "Gula", although both share a product id.
  EXPECT_EQ(int_at(pasir, "total"), 1);
  EXPECT_EQ(real_at(at(pasir, "items").as_array().at(0), "cogs"), 10000.0);
}

}  // namespace
