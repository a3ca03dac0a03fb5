// What returns of taxed and discounted sales give back, through the real server: each return
// its lines' share of what the sale charged (its receipt discount off, its tax on), the whole
// sale exactly its total. The test works every figure out from the requests it sent: each
// return's value and tax, the receivable and the cash refund, and the day's tax and profit
// reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/util/number.hpp"
#include "fixture.hpp"

namespace rettest {
namespace {

using kv::format_shortest;

struct Line {
  const char* product;  // "mie", "gula" or "pijat" (a service)
  double qty;
  double price;
};

struct SaleCase {
  const char* what;
  double tax_rate;  // 0: tax off
  std::vector<Line> lines;
  double discount;
  bool credit;
  double paid;  // cash paid, or the credit sale's down payment
  // Each return: the quantity of every line, in line order.
  std::vector<std::vector<double>> returns;
};

const std::vector<SaleCase> kCases = {
    // 2 Minyak of 18500 at 11 %: 41070 back, 4070 of it tax; then the rest takes what is left.
    {"a taxed credit sale, part then the rest",
     11,
     {{"mie", 5, 18500}, {"gula", 2, 15000}},
     0,
     true,
     0,
     {{2, 0}, {3, 2}}},
    // 325000 + 90000 with 5000 off, paid 410000: the whole return gives back 410000.
    {"a discounted cash sale returned whole",
     0,
     {{"mie", 1, 325000}, {"gula", 1, 90000}},
     5000,
     false,
     410000,
     {{1, 1}}},
    // 3000 less 50 at 11 % (324.5, rounded to 325): thirds of 1092, 1092 and the rest, 1091;
    // the down payment of 2000 comes back in cash once what is owed falls below it.
    {"a taxed and discounted credit sale in thirds",
     11,
     {{"mie", 3, 1000}},
     50,
     true,
     2000,
     {{1}, {1}, {1}}},
    {"a taxed cash sale with a service, part",
     11,
     {{"pijat", 1, 20000}, {"gula", 4, 15000}},
     1000,
     false,
     100000,
     {{0, 1}}},
};

class SharedValue : public ReturnsTest {
 public:
  const kvtest::ProductRows& product_of(const std::string& name) {
    return name == "mie" ? mie : name == "gula" ? gula : pijat;
  }
};

TEST_F(SharedValue, ReturnsGiveBackTheirShareAndTheWholeSaleItsTotal) {
  buy({{mie.id, 20, 1000}, {gula.id, 20, 1000}});
  // The day's figures as the test works them out.
  double gross = 0, discounts = 0, sale_tax = 0, taxable = 0;
  double returned_net = 0, returned_tax = 0, returned_taxable = 0;
  for (const SaleCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(put("/settings", c.tax_rate > 0 ? R"({"tax_enabled": true, "tax_rate": )" +
                                                    format_shortest(c.tax_rate) + "}"
                                              : std::string(R"({"tax_enabled": false})"))
                  .status,
              200);
    std::string items;
    double subtotal = 0;
    for (const Line& l : c.lines) {
      if (!items.empty()) items += ",";
      items += "{\"product_id\":" + kvtest::quoted(product_of(l.product).id) +
               ",\"qty\":" + format_shortest(l.qty) +
               ",\"unit_price_override\":" + format_shortest(l.price) + "}";
      subtotal += l.qty * l.price;
    }
    auto made =
        post("/sales", "{\"items\":[" + items + "],\"discount\":" + format_shortest(c.discount) +
                           ",\"payment_method\":\"" + (c.credit ? "kredit" : "tunai") +
                           "\",\"paid_amount\":" + format_shortest(c.paid) +
                           ",\"customer_id\":" + kvtest::quoted(customer_id) + "}");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string sale = kvtest::str(made.json(), "id");
    const double base = std::max(subtotal - c.discount, 0.0);
    const double tax = std::round(c.tax_rate * base / 100);
    const double total = base + tax;
    gross += subtotal;
    discounts += subtotal - base;
    if (tax > 0) {
      sale_tax += tax;
      taxable += base;
    }

    double given = 0, given_tax = 0, kept = c.paid;
    std::vector<double> back(c.lines.size(), 0);
    for (const auto& quantities : c.returns) {
      Returned request;
      double share = 0;
      bool whole = true;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        back[i] += quantities[i];
        whole = whole && back[i] >= c.lines[i].qty;
        if (quantities[i] > 0) {
          request.push_back({sale_line(sale, product_of(c.lines[i].product).id), quantities[i]});
          share += quantities[i] * c.lines[i].price;
        }
      }
      const double left = total - given;
      const double value = whole ? left : std::min(std::round(total * share / subtotal), left);
      const double value_tax = whole ? tax - given_tax : std::round(tax * value / total);
      Value ret = ok_post("/sales/" + sale + "/returns", sale_return_body(request));
      EXPECT_EQ(kvtest::num(ret, "total"), value);
      EXPECT_EQ(kvtest::num(ret, "tax_amount"), value_tax);
      // The lines add up to the return.
      double line_sum = 0;
      for (const Value& line : ret.find("items")->as_array())
        line_sum += kvtest::num(line, "subtotal");
      EXPECT_EQ(line_sum, value);
      given += value;
      given_tax += value_tax;
      returned_net += value - value_tax;
      if (value_tax > 0) {
        returned_tax += value_tax;
        returned_taxable += value - value_tax;
      }
      const double owed = total - given;
      const double refund = c.credit && kept > owed ? kept - owed : 0;
      kept -= refund;
      EXPECT_EQ(kvtest::num(ret, "cash_refund"), refund);
      if (c.credit) {
        EXPECT_EQ(lines("SELECT amount || '|' || paid_amount FROM receivables WHERE sale_id = '" +
                        sale + "'"),
                  (std::vector<std::string>{format_shortest(owed) + ".0|" + format_shortest(kept) +
                                            ".0"}));
      }
      // The returnable view says what is left to give back.
      Value returnable = ok_get("/sales/" + sale + "/returnable");
      EXPECT_EQ(kvtest::num(returnable, "returned_total"), given);
      EXPECT_EQ(kvtest::num(returnable, "returnable_total"), total - given);
    }
    bool all_back = true;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      all_back = all_back && back[i] >= c.lines[i].qty;
    if (all_back) {
      EXPECT_EQ(given, total);
    }
  }

  const std::string today = text("SELECT date('now')");
  const std::string range = "?date_from=" + today + "&date_to=" + today;
  Value tax_report = ok_get("/reports/tax" + range);
  const Value& tax_summary = *tax_report.find("summary");
  EXPECT_EQ(kvtest::num(tax_summary, "tax_total"), sale_tax - returned_tax);
  EXPECT_EQ(kvtest::num(tax_summary, "tax_returned"), returned_tax);
  EXPECT_EQ(kvtest::num(tax_summary, "taxable_total"), taxable - returned_taxable);
  Value profit = ok_get("/reports/profit" + range);
  const Value& profit_summary = *profit.find("summary");
  EXPECT_EQ(kvtest::num(profit_summary, "gross_revenue"), gross);
  EXPECT_EQ(kvtest::num(profit_summary, "sale_discount"), discounts);
  EXPECT_EQ(kvtest::num(profit_summary, "return_total"), returned_net);
  EXPECT_EQ(kvtest::num(profit_summary, "net_revenue"), gross - discounts - returned_net);
  EXPECT_TRUE(kvtest::debts_match_payments(db().conn()));
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace rettest
