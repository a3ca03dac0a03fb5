// The money of credit documents through the real server, step by step: payments, returns,
// their edits and deletions, and edits of the document itself. After every step the drawer
// figure (down payment + payments - cash refunds) and the debt must be what the test works out
// from the requests it sent; a refused step changes no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/util/number.hpp"
#include "fixture.hpp"

namespace rettest {
namespace {

using kv::format_shortest;

// What the test knows of one credit document from its own requests.
struct Ledger {
  double lines = 0;  // the sum of its line subtotals
  double total = 0;  // what it charged
  double down = 0;
  double unit = 0;  // the price (or cost) of its one line
  double qty = 0;   // the line's quantity
  std::map<int, double> payments;
  struct Return {
    double qty = 0;
    double value = 0;
    double refund = 0;
  };
  std::map<int, Return> returns;

  double returned(int except = -1) const {
    double sum = 0;
    for (const auto& [key, r] : returns) sum += key == except ? 0 : r.value;
    return sum;
  }
  double owed() const { return std::max(total - returned(), 0.0); }
  double kept() const {
    double sum = down;
    for (const auto& [key, amount] : payments) sum += amount;
    for (const auto& [key, r] : returns) sum -= r.refund;
    return sum;
  }
  // A return of `qty` of the line, new or edited: all the returns together take their
  // cumulative share of the total rounded (all of the line: the whole total), this one what the
  // others did not take; what is kept past what is then owed comes back in cash, added to what it
  // refunded before. The same quantity again keeps it all.
  void write_return(int key, double q) {
    auto it = returns.find(key);
    if (it != returns.end() && it->second.qty == q) return;
    double back = q;
    for (const auto& [k, r] : returns) back += k == key ? 0 : r.qty;
    const double left = std::max(total - returned(key), 0.0);
    const double all = back >= qty ? total : std::round(total * (unit * back) / lines);
    Return& r = returns[key];
    r.qty = q;
    r.value = std::min(std::max(all - returned(key), 0.0), left);
    const double past = kept() - owed();
    if (past > 0) r.refund += past;
  }
  std::string status() const {
    if (kept() >= owed()) return "paid";
    return kept() > 0 ? "partial" : "unpaid";
  }
};

enum class Op { pay, edit_pay, ret, edit_ret, del_ret, edit_doc };

constexpr const char* kKept =
    "Penjualan dengan retur tidak dapat diubah item atau diskonnya; hapus returnya dulu";

struct Step {
  Op op;
  int key = 0;       // which payment or return
  double value = 0;  // amount, quantity, or the document's new discount (sale) or qty (purchase)
  // Empty: 200. Else the refusal, "{r<key>}" standing for that return's number.
  std::string refusal;
};

Step step(Op op, int key, double value = 0, std::string refusal = "") {
  return Step{op, key, value, std::move(refusal)};
}

struct Case {
  const char* what;
  bool sale;  // else a purchase
  double qty, unit, down, discount;
  std::vector<Step> steps;
};

class RefundLedger : public ReturnsTest {
 public:
  struct Doc {
    bool sale = false;
    std::string id;
    Ledger ledger;
    std::map<int, std::string> payments, returns;
  };

  Doc open(const Case& c) {
    Doc doc;
    doc.sale = c.sale;
    doc.ledger.qty = c.qty;
    doc.ledger.unit = c.unit;
    doc.ledger.lines = c.qty * c.unit;
    doc.ledger.total = std::max(c.qty * c.unit - c.discount, 0.0);
    doc.ledger.down = c.down;
    if (c.sale) {
      buy({{mie.id, c.qty, 1}});
      auto res =
          post("/sales",
               "{\"items\":[{\"product_id\":" + kvtest::quoted(mie.id) + ",\"qty\":" +
                   format_shortest(c.qty) + ",\"unit_price_override\":" + format_shortest(c.unit) +
                   "}],\"discount\":" + format_shortest(c.discount) +
                   ",\"payment_method\":\"kredit\",\"paid_amount\":" + format_shortest(c.down) +
                   ",\"customer_id\":" + kvtest::quoted(customer_id) + "}");
      EXPECT_EQ(res.status, 200) << res.body;
      doc.id = kvtest::str(res.json(), "id");
    } else {
      doc.id = buy({{gula.id, c.qty, c.unit}}, "kredit", c.down);
    }
    return doc;
  }

  std::string debt_of(const Doc& doc) {
    return text(doc.sale ? "SELECT id FROM receivables WHERE sale_id = '" + doc.id + "'"
                         : "SELECT id FROM payables WHERE purchase_id = '" + doc.id + "'");
  }
  std::string line_of(const Doc& doc) {
    return doc.sale ? sale_line(doc.id, mie.id) : purchase_line(doc.id, gula.id);
  }

  Response send(Doc& doc, const Step& s) {
    const std::string word = doc.sale ? "receivable" : "payable";
    const std::string payment =
        R"({"amount":)" + format_shortest(s.value) + R"(,"payment_method":"tunai"})";
    const Returned lines{{line_of(doc), s.value}};
    const std::string body = doc.sale ? sale_return_body(lines) : purchase_return_body(lines);
    const std::string returns = doc.sale ? "/sale-returns/" : "/purchase-returns/";
    switch (s.op) {
      case Op::pay:
        return post("/" + word + "s/" + debt_of(doc) + "/payments", payment);
      case Op::edit_pay:
        return put("/" + word + "-payments/" + doc.payments[s.key], payment);
      case Op::ret:
        return post((doc.sale ? "/sales/" : "/purchases/") + doc.id + "/returns", body);
      case Op::edit_ret:
        return put(returns + doc.returns[s.key], body);
      case Op::del_ret:
        return del(returns + doc.returns[s.key]);
      case Op::edit_doc:
        if (doc.sale) {
          return put("/sales/" + doc.id, R"({"discount":)" + format_shortest(s.value) + "}");
        }
        return put("/purchases/" + doc.id,
                   "{\"items\":[{\"product_id\":" + kvtest::quoted(gula.id) +
                       ",\"unit_id\":\"\",\"qty\":" + format_shortest(s.value) +
                       ",\"unit_cost\":" + format_shortest(doc.ledger.unit) + "}]}");
    }
    return {};
  }

  // The step as the ledger sees it once the server took it.
  void take(Doc& doc, const Step& s, const Response& res) {
    Ledger& l = doc.ledger;
    switch (s.op) {
      case Op::pay:
        doc.payments[s.key] =
            text(std::string("SELECT id FROM ") +
                 (doc.sale ? "receivable_payments" : "payable_payments") + " ORDER BY rowid DESC");
        l.payments[s.key] = s.value;
        break;
      case Op::edit_pay:
        l.payments[s.key] = s.value;
        break;
      case Op::ret:
        doc.returns[s.key] = kvtest::str(res.json(), "id");
        l.write_return(s.key, s.value);
        break;
      case Op::edit_ret:
        l.write_return(s.key, s.value);
        break;
      case Op::del_ret:
        l.returns.erase(s.key);
        doc.returns.erase(s.key);
        break;
      case Op::edit_doc:
        if (doc.sale) {
          l.total = std::max(l.lines - s.value, 0.0);
        } else {
          l.qty = s.value;
          l.lines = l.total = s.value * l.unit;
        }
        break;
    }
  }

  std::string refusal_text(const Doc& doc, std::string text) {
    for (const auto& [key, id] : doc.returns) {
      const std::string mark = "{r" + std::to_string(key) + "}";
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.replace(at, mark.size(),
                     this->text(std::string("SELECT return_no FROM ") +
                                (doc.sale ? "sale_returns" : "purchase_returns") + " WHERE id = '" +
                                id + "'"));
      }
    }
    return text;
  }

  // Debt amount, its paid amount (the drawer figure) and status, the document's paid amount,
  // then value and refund of each return: as the server holds them and as the ledger says.
  std::vector<std::string> held(const Doc& doc) {
    const std::string debts = doc.sale ? "receivables" : "payables";
    const std::string docs = doc.sale ? "sales" : "purchases";
    const std::string column = doc.sale ? "sale_id" : "purchase_id";
    std::vector<std::string> out =
        lines("SELECT x.amount, x.paid_amount, x.status, s.paid_amount FROM " + debts + " x JOIN " +
              docs + " s ON s.id = x." + column + " WHERE s.id = '" + doc.id + "'");
    for (const auto& [key, id] : doc.returns) {
      out.push_back(text("SELECT total || '|' || cash_refund FROM " +
                         std::string(doc.sale ? "sale_returns" : "purchase_returns") +
                         " WHERE id = '" + id + "'"));
    }
    return out;
  }
  static std::string real(double v) {
    std::string t = format_shortest(v);
    return t.find('.') == std::string::npos ? t + ".0" : t;
  }
  std::vector<std::string> expected(const Doc& doc) {
    const Ledger& l = doc.ledger;
    std::vector<std::string> out{real(l.owed()) + "|" + real(l.kept()) + "|" + l.status() + "|" +
                                 real(l.kept())};
    for (const auto& [key, r] : l.returns) out.push_back(real(r.value) + "|" + real(r.refund));
    return out;
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out = state();
    for (const char* table : {"receivable_payments", "payable_payments"}) {
      for (auto& row : lines(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }
};

const std::vector<Case> kCases = {
    {"a sale: a payment edited, the return sent again, edited up and down, deleted",
     true,
     10,
     1000,
     2000,
     0,
     {
         step(Op::pay, 1, 5000),
         step(Op::ret, 1, 5),  // 5000 back of 5000 owed: the 2000 paid down comes back in cash
         step(Op::edit_pay, 1, 1000),
         step(Op::edit_ret, 1, 5),  // the same again: no money moves
         step(Op::edit_ret, 1, 7),
         step(Op::pay, 2, 2000),
         step(Op::edit_ret, 1, 9),  // 1000 owed, 3000 kept: 2000 more in cash
         step(Op::edit_ret, 1, 3,
              "Total retur (3000) tidak boleh kurang dari uang yang sudah "
              "dikembalikan tunai (4000)"),
         step(Op::edit_ret, 1, 4),
         {Op::edit_pay, 2, 100, "Jumlah minimal 1000: retur {r1} sudah mengembalikan tunai 4000"},
         step(Op::edit_pay, 2, 1000),
         step(Op::pay, 3, 6001, "Jumlah melebihi piutang"),
         step(Op::del_ret, 1),  // the 4000 comes back with the goods
     }},
    {"a sale with a return keeps its discount",
     true,
     10,
     1000,
     9000,
     0,
     {
         step(Op::ret, 1, 2),
         step(Op::edit_doc, 0, -1000, kKept),
         step(Op::edit_doc, 0, 1500, kKept),
         step(Op::edit_doc, 0, 0),  // the stored discount again: nothing moves
         step(Op::ret, 2, 8),
         step(Op::del_ret, 1),
     }},
    {"a discounted sale returned in two halves gives back exactly its total",
     true,
     10,
     150,
     1400,
     100,
     {
         step(Op::ret, 1, 5),
         step(Op::ret, 2, 5),
         step(Op::edit_ret, 1, 5),
         step(Op::del_ret, 2),
         step(Op::edit_ret, 1, 10),  // the whole sale in one return: 1400, not 1500
         step(Op::ret, 2, 1, "Qty retur Mie melebihi sisa (max 0.00)"),
     }},
    {"a purchase: a payment edited, the return sent again and edited",
     false,
     10,
     100,
     0,
     0,
     {
         step(Op::pay, 1, 800),
         step(Op::ret, 1, 5),
         step(Op::edit_pay, 1, 400),
         step(Op::edit_ret, 1, 5),
         step(Op::edit_ret, 1, 6),
         {Op::edit_pay, 1, 100, "Jumlah minimal 300: retur {r1} sudah mengembalikan tunai 300"},
         step(Op::del_ret, 1),
     }},
    {"a purchase edited up and down, then returned whole",
     false,
     10,
     100,
     300,
     0,
     {
         step(Op::pay, 1, 200),
         step(Op::edit_doc, 0, 4, "Total baru (400) tidak boleh kurang dari sudah dibayar (500)"),
         step(Op::edit_doc, 0, 12),
         step(Op::edit_doc, 0, 5),
         step(Op::ret, 1, 5),
         step(Op::edit_doc, 0, 6, "Pembelian dengan retur tidak dapat diubah itemnya"),
         step(Op::pay, 2, 1, "Jumlah melebihi hutang"),
         step(Op::del_ret, 1),
     }},
};

TEST_F(RefundLedger, TheDrawerAndTheDebtFollowTheRequestsStepByStep) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Doc doc = open(c);
    ASSERT_EQ(held(doc), expected(doc));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const auto before = rows();
      Response res = send(doc, s);
      if (s.refusal.empty()) {
        ASSERT_EQ(res.status, 200) << res.body;
        take(doc, s, res);
      } else {
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(res.body, refusal_text(doc, s.refusal));
        EXPECT_EQ(rows(), before);
      }
      EXPECT_EQ(held(doc), expected(doc));
    }
  }
  EXPECT_TRUE(kvtest::debts_match_payments(db().conn()));
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace rettest
