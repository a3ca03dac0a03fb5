// What a sale keeps and what its returns give back, through the real server, one row of the
// table per sequence: tax switched on and off around a sale, edits of its discount, lines and
// customer before and after returns, and returns in pieces in several orders. A sale keeps the
// tax rate it was made with; a sale with returns keeps the lines and discount its returns were
// valued from; the returns of a sale together take their cumulative share of what it charged
// (its receipt discount off, its tax on) rounded to the rupiah, so each piece is within a rupiah
// of its share and all of them give back exactly its total. After every step the test compares
// what the server holds (the sale, each return, the receivable) and the day's tax, profit and
// returns reports with the figures it works out from the requests it sent; a refused step
// changes no row.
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

enum class Op { tax, sell, ret, discount, items, same, customer };

struct Step {
  Op op;
  double value = 0;           // tax: the rate (0: off); discount: the new discount
  std::vector<double> qty{};  // ret: quantity per line; items: the new quantity per line
  std::string refusal{};      // empty: 200
};

Step tax(double rate) {
  return {Op::tax, rate};
}
Step sell() {
  return {Op::sell};
}
Step ret(std::vector<double> qty, std::string refusal = "") {
  return {Op::ret, 0, std::move(qty), std::move(refusal)};
}
Step discount(double value, std::string refusal = "") {
  return {Op::discount, value, {}, std::move(refusal)};
}
Step items(std::vector<double> qty, std::string refusal = "") {
  return {Op::items, 0, std::move(qty), std::move(refusal)};
}
// The stored lines and discount sent again.
Step same() {
  return {Op::same};
}
Step customer() {
  return {Op::customer};
}

constexpr const char* kKept =
    "Penjualan dengan retur tidak dapat diubah item atau diskonnya; hapus returnya dulu";

struct Case {
  const char* what;
  std::vector<Line> lines;
  double discount;
  bool credit;
  double paid;  // cash paid, or the credit sale's down payment
  std::vector<Step> steps;
};

std::vector<Step> one_by_one(int pieces, std::vector<double> each) {
  return std::vector<Step>(static_cast<std::size_t>(pieces), ret(std::move(each)));
}

std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const std::vector<Case> kCases = {
    {"tax on, half back, tax off, the discount sent again, the rest back",
     {{"mie", 2, 1000}},
     0,
     true,
     0,
     {tax(11), sell(), ret({1}), tax(0), discount(0), ret({1})}},
    {"tax off, half back, tax on, the discount and lines sent again",
     {{"mie", 2, 1000}},
     0,
     true,
     0,
     {tax(0), sell(), ret({1}), tax(11), discount(0), same()}},
    {"tax on, tax off: a discount edit and a line edit keep the sale's 11 %",
     {{"mie", 2, 1000}},
     0,
     false,
     2220,
     {tax(11), sell(), tax(0), discount(100), tax(12), items({1}),
      items({3}, "Jumlah bayar kurang dari total")}},
    {"returned whole: neither discount nor lines change, the customer does",
     {{"mie", 1, 1000}},
     200,
     true,
     0,
     {tax(0), sell(), ret({1}), discount(0, kKept), items({2}, kKept), same(), customer()}},
    {"a discount edit after a part return is refused; the rest comes back at its share",
     {{"mie", 4, 555}},
     37,
     true,
     500,
     {tax(11), sell(), ret({1}), discount(100, kKept), items({3}, kKept), same(), ret({3})}},
    {"20 x 100 with 187 off at 11 %, back one at a time",
     {{"mie", 20, 100}},
     187,
     false,
     2012,
     concat({{tax(11), sell()}, one_by_one(20, {1})})},
    {"two lines with a discount, in pieces in mixed order",
     {{"mie", 3, 333}, {"gula", 2, 1250}},
     7,
     true,
     1000,
     {tax(11), sell(), ret({0, 1}), ret({2, 0}), ret({0, 1}), ret({1, 0})}},
    {"100 units with a discount, in pieces of 7 and the rest",
     {{"mie", 100, 99}},
     13,
     false,
     11000,
     concat({{tax(11), sell()}, one_by_one(14, {7}), {ret({2})}})},
    {"a piece whose tax part rounds to 0 still takes back taxed goods",
     {{"mie", 10, 4}},
     0,
     false,
     44,
     {tax(11), sell(), ret({1}), ret({9})}},
    {"a cash sale refunded in cash: all of it left the drawer",
     {{"gula", 2, 5000}},
     0,
     false,
     10000,
     {tax(0), sell(), ret({1})}},
    {"a taxed credit sale with two lines, part then the rest",
     {{"mie", 5, 18500}, {"gula", 2, 15000}},
     0,
     true,
     0,
     {tax(11), sell(), ret({2, 0}), ret({3, 2})}},
    {"a taxed and discounted credit sale in thirds, the down payment back in cash",
     {{"mie", 3, 1000}},
     50,
     true,
     2000,
     {tax(11), sell(), ret({1}), ret({1}), ret({1})}},
    {"a taxed cash sale with a service, part",
     {{"pijat", 1, 20000}, {"gula", 4, 15000}},
     1000,
     false,
     100000,
     {tax(11), sell(), ret({0, 1})}},
};

// One sale as the test knows it from its requests.
struct Sale {
  std::string id;
  std::vector<Line> lines;
  double discount = 0;
  double rate = 0;  // what it was made with
  bool credit = false;
  double paid = 0;
  double kept = 0;  // a credit sale's down payment less its cash refunds
  struct Return {
    std::string id;
    double value = 0, tax = 0, refund = 0;
  };
  std::vector<Return> returns;
  std::vector<double> back;  // returned so far, per line

  double subtotal() const {
    double sum = 0;
    for (const Line& l : lines) sum += l.qty * l.price;
    return sum;
  }
  double base() const { return std::max(subtotal() - discount, 0.0); }
  double tax() const { return rate > 0 ? std::round(rate * base() / 100) : 0; }
  double total() const { return base() + tax(); }
  double given() const {
    double sum = 0;
    for (const Return& r : returns) sum += r.value;
    return sum;
  }
  double given_tax() const {
    double sum = 0;
    for (const Return& r : returns) sum += r.tax;
    return sum;
  }
  double owed() const { return std::max(total() - given(), 0.0); }
  // The share of the line subtotals that `qty` of each line take back.
  double share(const std::vector<double>& qty) const {
    double sum = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) sum += lines[i].price * qty[i];
    return sum;
  }
  // A new return: all returns together take their cumulative share rounded (the whole sale: its
  // total), this one what the others did not take.
  Return value_of(const std::vector<double>& qty) const {
    std::vector<double> after = back;
    bool whole = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      after[i] += qty[i];
      whole = whole && after[i] >= lines[i].qty;
    }
    const double all = whole ? total() : std::round(total() * share(after) / subtotal());
    const double all_tax = whole ? tax() : std::round(tax() * share(after) / subtotal());
    Return r;
    r.value = all - given();
    r.tax = std::min(all_tax - given_tax(), r.value);
    return r;
  }
};

class SaleFigures : public ReturnsTest {
 public:
  const kvtest::ProductRows& product_of(const std::string& name) {
    return name == "mie" ? mie : name == "gula" ? gula : pijat;
  }

  std::string items_json(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) {
      if (!out.empty()) out += ",";
      out += "{\"product_id\":" + kvtest::quoted(product_of(l.product).id) +
             ",\"qty\":" + format_shortest(l.qty) +
             ",\"unit_price_override\":" + format_shortest(l.price) + "}";
    }
    return "[" + out + "]";
  }

  Response send(Sale& sale, const Case& c, const Step& s) {
    switch (s.op) {
      case Op::tax:
        return put("/settings", s.value > 0 ? R"({"tax_enabled": true, "tax_rate": )" +
                                                  format_shortest(s.value) + "}"
                                            : std::string(R"({"tax_enabled": false})"));
      case Op::sell:
        return post("/sales", "{\"items\":" + items_json(c.lines) +
                                  ",\"discount\":" + format_shortest(c.discount) +
                                  ",\"payment_method\":\"" + (c.credit ? "kredit" : "tunai") +
                                  "\",\"paid_amount\":" + format_shortest(c.paid) +
                                  ",\"customer_id\":" + kvtest::quoted(customer_id) + "}");
      case Op::ret: {
        Returned request;
        for (std::size_t i = 0; i < sale.lines.size(); ++i) {
          if (s.qty[i] > 0) {
            request.push_back({sale_line(sale.id, product_of(sale.lines[i].product).id), s.qty[i]});
          }
        }
        return post("/sales/" + sale.id + "/returns", sale_return_body(request));
      }
      case Op::discount:
        return put("/sales/" + sale.id, R"({"discount":)" + format_shortest(s.value) + "}");
      case Op::items: {
        std::vector<Line> lines = sale.lines;
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].qty = s.qty[i];
        return put("/sales/" + sale.id, "{\"items\":" + items_json(lines) + "}");
      }
      case Op::same:
        return put("/sales/" + sale.id, "{\"items\":" + items_json(sale.lines) + ",\"discount\":" +
                                            format_shortest(sale.discount) + "}");
      case Op::customer:
        return put("/sales/" + sale.id, "{\"customer_id\":" + kvtest::quoted(other_customer) + "}");
    }
    return {};
  }

  // The step as the test's own figures take it, once the server answered 200.
  void take(Sale& sale, const Case& c, const Step& s, const Response& res) {
    switch (s.op) {
      case Op::tax:
        rate_now = s.value;
        break;
      case Op::sell:
        sale.id = kvtest::str(res.json(), "id");
        sale.lines = c.lines;
        sale.discount = c.discount;
        sale.rate = rate_now;
        sale.credit = c.credit;
        sale.paid = sale.kept = c.paid;
        sale.back.assign(c.lines.size(), 0);
        break;
      case Op::ret: {
        Sale::Return r = sale.value_of(s.qty);
        // Within a rupiah of its own share.
        EXPECT_LE(std::fabs(r.value - sale.total() * sale.share(s.qty) / sale.subtotal()), 1.0);
        r.id = kvtest::str(res.json(), "id");
        sale.returns.push_back(r);
        for (std::size_t i = 0; i < sale.lines.size(); ++i) sale.back[i] += s.qty[i];
        if (sale.credit && sale.kept > sale.owed()) {
          sale.returns.back().refund = sale.kept - sale.owed();
          sale.kept = sale.owed();
        }
        // Paid at once and refunded "tunai": what it gives back goes back over the counter.
        if (!sale.credit) sale.returns.back().refund = r.value;
        break;
      }
      case Op::discount:
        sale.discount = s.value;
        break;
      case Op::items:
        for (std::size_t i = 0; i < sale.lines.size(); ++i) sale.lines[i].qty = s.qty[i];
        break;
      case Op::same:
      case Op::customer:
        break;
    }
  }

  // The sale, its returns and its receivable as the server holds them, and as the test says.
  std::vector<std::string> held(const Sale& sale) {
    std::vector<std::string> out = lines(
        "SELECT discount, tax_rate, tax_amount, total FROM sales WHERE id = '" + sale.id + "'");
    for (const Sale::Return& r : sale.returns) {
      out.push_back(
          text("SELECT total || '|' || tax_amount || '|' || cash_refund FROM "
               "sale_returns WHERE id = '" +
               r.id + "'"));
    }
    if (sale.credit) {
      out.push_back(text("SELECT amount || '|' || paid_amount FROM receivables WHERE sale_id = '" +
                         sale.id + "'"));
    }
    return out;
  }
  static std::string real(double v) {
    std::string t = format_shortest(v);
    return t.find_first_of(".e") == std::string::npos ? t + ".0" : t;
  }
  std::vector<std::string> expected(const Sale& sale) {
    std::vector<std::string> out{real(sale.discount) + "|" + real(sale.rate) + "|" +
                                 real(sale.tax()) + "|" + real(sale.total())};
    for (const Sale::Return& r : sale.returns) {
      out.push_back(real(r.value) + "|" + real(r.tax) + "|" + real(r.refund));
    }
    if (sale.credit) out.push_back(real(sale.owed()) + "|" + real(sale.kept));
    return out;
  }

  // The day's reports against every sale of the test so far.
  void check_reports(const std::vector<Sale>& sales) {
    double gross = 0, discounts = 0, sold_tax = 0, taxable = 0;
    double back_net = 0, back_tax = 0, back_taxable = 0, cash_back = 0;
    for (const Sale& s : sales) {
      if (s.id.empty()) continue;
      gross += s.subtotal();
      discounts += s.subtotal() - s.base();
      if (s.tax() > 0) {
        sold_tax += s.tax();
        taxable += s.base();
      }
      for (const Sale::Return& r : s.returns) {
        back_net += r.value - r.tax;
        if (s.tax() > 0) {
          back_tax += r.tax;
          back_taxable += r.value - r.tax;
        }
        cash_back += r.refund;
      }
    }
    const std::string today = text("SELECT date('now', 'localtime')");
    const std::string range = "?date_from=" + today + "&date_to=" + today;
    Value tax_report = ok_get("/reports/tax" + range);
    const Value& t = *tax_report.find("summary");
    EXPECT_EQ(kvtest::num(t, "tax_total"), sold_tax - back_tax);
    EXPECT_EQ(kvtest::num(t, "tax_returned"), back_tax);
    EXPECT_EQ(kvtest::num(t, "taxable_total"), taxable - back_taxable);
    EXPECT_EQ(kvtest::num(t, "taxable_returned"), back_taxable);
    Value profit = ok_get("/reports/profit" + range);
    const Value& p = *profit.find("summary");
    EXPECT_EQ(kvtest::num(p, "gross_revenue"), gross);
    EXPECT_EQ(kvtest::num(p, "sale_discount"), discounts);
    EXPECT_EQ(kvtest::num(p, "return_total"), back_net);
    EXPECT_EQ(kvtest::num(p, "net_revenue"), gross - discounts - back_net);
    Value returns = ok_get("/reports/sale-returns" + range);
    EXPECT_EQ(kvtest::num(*returns.find("summary"), "cash_refund_total"), cash_back);
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out = state();
    for (auto& row : lines("SELECT * FROM sale_items ORDER BY rowid")) out.push_back(row);
    return out;
  }

  double rate_now = 0;
  std::string other_customer;
};

TEST_F(SaleFigures, TheSaleKeepsItsTaxAndItsReturnsAddUpToWhatItCharged) {
  buy({{mie.id, 400, 10}, {gula.id, 100, 10}});
  other_customer = customer("Pak Budi");
  std::vector<Sale> sales;
  sales.reserve(kCases.size());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    sales.emplace_back();
    Sale& sale = sales.back();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const auto before = rows();
      Response res = send(sale, c, s);
      if (s.refusal.empty()) {
        ASSERT_EQ(res.status, 200) << res.body;
        take(sale, c, s, res);
        // Sent again as stored: nothing moves.
        if (s.op == Op::same) {
          EXPECT_EQ(rows(), before);
        }
      } else {
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body, s.refusal);
        EXPECT_EQ(rows(), before);
      }
      if (sale.id.empty()) continue;
      EXPECT_EQ(held(sale), expected(sale));
      check_reports(sales);
    }
    bool all_back = !sale.returns.empty();
    for (std::size_t i = 0; i < sale.lines.size(); ++i) {
      all_back = all_back && sale.back[i] >= sale.lines[i].qty;
    }
    if (all_back) {
      EXPECT_EQ(sale.given(), sale.total());
      EXPECT_EQ(sale.given_tax(), sale.tax());
    }
  }
  EXPECT_TRUE(kvtest::debts_match_payments(db().conn()));
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace rettest
