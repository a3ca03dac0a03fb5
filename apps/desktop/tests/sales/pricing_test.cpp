// Server-side line pricing and tax, seen through the lines a sale stores and a parked cart
// stores: both price with the same rules.
#include <fstream>
#include <sstream>

#include "core/util/number.hpp"

#include "fixture.hpp"

namespace salestest {
namespace {

// What one priced line should look like, whether it is read from a stored sale or from a parked
// cart.
struct Expected {
  double unit_price;
  double subtotal;
  double qty_base;
  std::string unit_name;
  // Held as a JSON value so that a null and a label can be compared in the same way.
  Value tier_label;  // null when no tier priced the line
};

class Pricing : public SalesTest {
 protected:
  // The 1000 units are there so that stock doesn't get in the way of a pricing test.
  std::string stocked(const std::string& name, double price) {
    std::string p = product(name, price);
    layer(p, 1000, 1000);
    return p;
  }
};

// `tier_label` must be present even when it is null, because it is dereferenced, whereas `tier_id`
// must be missing from the line altogether.
void expect_line(const Value& got, const Expected& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_DOUBLE_EQ(got.find("unit_price")->as_double(), want.unit_price);
  EXPECT_DOUBLE_EQ(got.find("subtotal")->as_double(), want.subtotal);
  EXPECT_DOUBLE_EQ(got.find("qty_base")->as_double(), want.qty_base);
  EXPECT_EQ(got.find("unit_name")->as_string(), want.unit_name);
  EXPECT_EQ(*got.find("tier_label"), want.tier_label);
  EXPECT_EQ(got.find("tier_id"), nullptr);
}

// The till prices its cart with the same table (web/src/lib/pricing.test.ts): a case that
// passes here and there gives the same rupiah on the screen and in the sale.
Value pricing_cases() {
  // The path starts at KV_SOURCE_DIR, so the test doesn't depend on the directory it is started
  // from.
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/apps/desktop/web/src/lib/pricing.cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return kvtest::parse_json(text.str());
}

// A missing member and an explicit null both give the fallback.
double number_or(const Value& object, std::string_view key, double fallback) {
  const Value* v = object.find(key);
  return v && !v->is_null() ? v->as_double() : fallback;
}

TEST_F(Pricing, SalesAndParkedCartsPriceTheTillsCasesAlike) {
  const Value cases = pricing_cases();
  // Without this check an empty table would let the loop pass having tested nothing.
  ASSERT_TRUE(cases.find("cases") && !cases.find("cases")->as_array().empty());
  int n = 0;
  for (const Value& c : cases.find("cases")->as_array()) {
    const std::string what = c.find("what")->as_string();
    SCOPED_TRACE(what);
    const std::string type = c.find("type") ? c.find("type")->as_string() : "barang";
    // A null price is inserted as 0 here and turned into NULL further down, since `product` takes
    // only a number. The counter gives each case its own product name.
    std::string p = product("Kasus " + std::to_string(++n), number_or(c, "price_sell", 0), type);
    // NULL where the case says null: the product form never writes one.
    auto set_column = [&](std::string_view column, const Value& value) {
      // A bound parameter can stand for a value but not for a column name, so the column is joined
      // into the text.
      std::string sql = "UPDATE products SET " + std::string(column) + " = ? WHERE id = ?";
      // Left empty, this binds as NULL; strings and numbers are both bound as text.
      std::optional<std::string> text;
      if (!value.is_null())
        text = value.is_string() ? value.as_string() : kv::format_shortest(value.as_double());
      auto done = db().conn().execute(sql, text, p);
      ASSERT_TRUE(done) << sql;
    };
    // Each case must have `price_sell`, as a number or as null, because the member is read without
    // a check.
    if (c.find("price_sell")->is_null()) set_column("price_sell", *c.find("price_sell"));
    if (const Value* name = c.find("base_unit_name")) set_column("base_unit_name", *name);
    // Only "barang" products get stock. The 1000 has to cover the base quantity of the case, or
    // the sale is refused before its price can be compared.
    if (type == "barang") layer(p, 1000, 1000);
    if (const Value* tiers = c.find("tiers")) {
      // A string here stands for a shared pair of tiers: 10 to 20 at 1300, and from 21 upwards at
      // 1200. An array spells out its own tiers.
      if (tiers->is_string()) {
        tier(p, 10, 20, 1300, "Grosir", 0);
        tier(p, 21, std::nullopt, 1200, "Partai", 1);
      } else {
        for (const Value& t : tiers->as_array()) {
          const Value* max = t.find("max_qty");
          tier(p, t.find("min_qty")->as_double(),
               max->is_null() ? std::nullopt : std::optional<double>(max->as_double()),
               t.find("price")->as_double(), t.find("label")->as_string(),
               static_cast<int>(t.find("sort_order")->as_double()));
        }
      }
    }
    std::string extra;
    auto add = [&](const std::string& member) { extra += (extra.empty() ? "" : ", ") + member; };
    if (const Value* u = c.find("unit")) {
      const Value* price = u->find("price_sell");
      add("\"unit_id\": " +
          kvtest::quoted(
              unit(p, "dus", u->find("factor")->as_double(),
                   price->is_null() ? std::nullopt : std::optional<double>(price->as_double()))));
    }
    // Sends an empty unit id, which is a different request from leaving the member out.
    if (c.find("empty_unit_id")) add("\"unit_id\": \"\"");
    if (c.find("discount"))
      add("\"discount\": " + kv::format_shortest(number_or(c, "discount", 0)));
    // The member is sent only when the case has it, so its absence is tested too; a null in the
    // case is sent as 0.
    if (c.find("override")) {
      add("\"unit_price_override\": " + kv::format_shortest(number_or(c, "override", 0)));
    }
    const std::string item = line(p, c.find("qty")->as_double(), extra);
    // Set for each case, even to 0 and off, so that the tax of the case before does not carry
    // over.
    set_tax(number_or(c, "tax_rate", 0), c.find("tax_rate") ? 1 : 0);

    const Value& e = *c.find("expect");
    const Expected want{e.find("unit_price")->as_double(), e.find("subtotal")->as_double(),
                        e.find("qty_base")->as_double(), e.find("unit_name")->as_string(),
                        *e.find("tier_label")};
    const double total = e.find("total")->as_double();
    // Paid exactly what the till would take.
    auto res = sell("[" + item + "]",
                    "\"discount\": " + kv::format_shortest(number_or(c, "sale_discount", 0)) +
                        ", \"paid_amount\": " + kv::format_shortest(total));
    ASSERT_EQ(res.status, 200) << res.body;
    // Compared exactly, without the small tolerance of the DOUBLE checks: the till and the server
    // must reach the same number. Paying exactly that total must leave no change.
    EXPECT_EQ(res.json().find("total")->as_double(), total);
    EXPECT_EQ(res.json().find("change_amount")->as_double(), 0);
    Value sale = detail(res.json().find("id")->as_string());
    EXPECT_EQ(sale.find("tax_amount")->as_double(), e.find("tax")->as_double());
    ASSERT_EQ(sale.find("items")->as_array().size(), 1u);
    const Value& stored = sale.find("items")->as_array()[0];
    expect_line(stored, want, "sale");
    // "dus" is the name this test gives to a case's own unit, so a line with another unit name
    // must have been stored without a unit id. A case can't use "dus" as its base unit name.
    EXPECT_EQ(stored.find("unit_id")->is_null(), want.unit_name != "dus");

    // The same line text goes to both endpoints. The sale discount is left out, since only the
    // line and its subtotal are compared here.
    auto parked = server().post("/pending-sales", "{\"items\": [" + item + "]}", token());
    ASSERT_EQ(parked.status, 200) << parked.body;
    EXPECT_DOUBLE_EQ(parked.json().find("subtotal")->as_double(), want.subtotal);
    auto listed = server().get("/pending-sales", token()).json();
    // Points into `listed`, which has to stay alive while the cart is used.
    const Value* cart = nullptr;
    for (const auto& entry : listed.as_array()) {
      if (entry.find("id")->as_string() == parked.json().find("id")->as_string()) cart = &entry;
    }
    ASSERT_NE(cart, nullptr);
    expect_line(cart->find("items")->as_array().at(0), want, "parked cart");
    // The shop holds a limited number of parked carts, so leaving them would make a longer case
    // table fail.
    server().del("/pending-sales/" + cart->find("id")->as_string(), token());
  }
}

TEST_F(Pricing, UnknownProductOrAUnitOfAnotherProductIsRefused) {
  std::string mine = stocked("Mine", 1000);
  std::string other = stocked("Other", 1000);
  // This unit exists but belongs to the other product, so a lookup by unit id alone would wrongly
  // accept it.
  std::string foreign_unit = unit(other, "dus", 50, 1);
  const std::string no_rows =
      "no rows returned by a query that expected to return at least one row";
  for (const std::string& item :
       {line("no-such-product", 1), line(mine, 1, "\"unit_id\": " + kvtest::quoted(foreign_unit)),
        line(mine, 1, "\"unit_id\": \"no-such-unit\"")}) {
    SCOPED_TRACE(item);
    auto before = documents();
    // A good line comes before the bad one, so a sale stored line by line would leave rows for the
    // snapshot to show.
    auto sale = sell("[" + line(mine, 1) + ", " + item + "]");
    EXPECT_EQ(sale.status, 400);
    EXPECT_EQ(sale.body, no_rows);
    auto parked = server().post("/pending-sales", "{\"items\": [" + item + "]}", token());
    EXPECT_EQ(parked.status, 400);
    EXPECT_EQ(parked.body, no_rows);
    EXPECT_EQ(documents(), before);
  }
}

TEST_F(Pricing, TaxIsTakenOnTheDiscountedSubtotal) {
  std::string a = product("Jasa 500", 500, "jasa");
  std::string b = product("Jasa 255", 255, "jasa");
  set_tax(11, 1);
  auto res =
      sell("[" + line(a, 1) + ", " + line(b, 1) + "]", "\"discount\": 50, \"paid_amount\": 800");
  ASSERT_EQ(res.status, 200) << res.body;
  Value reply = res.json();
  // 500 + 255 - 50 is 705, and 11% of it is 77.55, stored as 78; 705 + 78 = 783 and 800 - 783 =
  // 17. Taxing the undiscounted 755 would give 83 instead.
  EXPECT_DOUBLE_EQ(reply.find("total")->as_double(), 783);
  EXPECT_DOUBLE_EQ(reply.find("change_amount")->as_double(), 17);
  EXPECT_EQ(reply.find("payment_status")->as_string(), "paid");
  Value sale = detail(reply.find("id")->as_string());
  EXPECT_DOUBLE_EQ(sale.find("subtotal")->as_double(), 755);
  EXPECT_DOUBLE_EQ(sale.find("tax_amount")->as_double(), 78);

  // 49.5 rounds away from zero.
  res = sell("[" + line(a, 1) + "]", "\"discount\": 50, \"paid_amount\": 500");
  // 500 - 50 = 450 with a tax of 49.5, which becomes 50, so the total is back at 500.
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 500);

  // A discount past the subtotal: nothing taxable, the discount stored whole.
  res = sell("[" + line(b, 1) + "]", "\"discount\": 300");
  // 255 - 300 would be negative, so the total stops at 0 while the sale keeps the 300 as entered.
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 0);
  EXPECT_DOUBLE_EQ(detail(res.json().find("id")->as_string()).find("discount")->as_double(), 300);

  // Only the integer 1 switches tax on.
  set_tax(11, 2);
  res = sell("[" + line(a, 1) + "]");
  // With the tax on, the total would be 555.
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 500);
}

}  // namespace
}  // namespace salestest
