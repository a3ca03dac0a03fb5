// Server-side line pricing and tax, seen through the lines a sale stores and a parked cart
// stores: both price with the same rules.
#include <functional>

#include "fixture.hpp"

namespace salestest {
namespace {

struct Expected {
  double unit_price;
  double subtotal;
  double qty_base;
  std::string unit_name;
  Value tier_label;  // null when no tier priced the line
};

struct PricingCase {
  const char* what;
  // Lays down the catalogue rows and answers the cart line.
  std::function<std::string()> setup;
  Expected expected;
};

class Pricing : public SalesTest {
 protected:
  // A product of price 1500 with tiers 10..20 at 1300 ("Grosir") and 21.. at 1200 ("Partai"),
  // stock enough for any case.
  std::string tiered(const std::string& name) {
    std::string p = product(name, 1500);
    tier(p, 10, 20, 1300, "Grosir", 0);
    tier(p, 21, std::nullopt, 1200, "Partai", 1);
    layer(p, 1000, 1000);
    return p;
  }
  std::string stocked(const std::string& name, double price) {
    std::string p = product(name, price);
    layer(p, 1000, 1000);
    return p;
  }
};

void expect_line(const Value& got, const Expected& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_DOUBLE_EQ(got.find("unit_price")->as_double(), want.unit_price);
  EXPECT_DOUBLE_EQ(got.find("subtotal")->as_double(), want.subtotal);
  EXPECT_DOUBLE_EQ(got.find("qty_base")->as_double(), want.qty_base);
  EXPECT_EQ(got.find("unit_name")->as_string(), want.unit_name);
  EXPECT_EQ(*got.find("tier_label"), want.tier_label);
  EXPECT_EQ(got.find("tier_id"), nullptr);
}

TEST_F(Pricing, SalesAndParkedCartsPriceLinesAlike) {
  auto unit_of = [&](const std::string& p, double factor, std::optional<double> price) {
    return kvtest::quoted(unit(p, "dus", factor, price));
  };
  const std::vector<PricingCase> cases = {
      {"an override decides alone, tiers or not",
       [&] { return line(tiered("A override"), 2, "\"unit_price_override\": 1000"); },
       {1000, 2000, 2, "pcs", nullptr}},
      {"an override of 0 prices at 0",
       [&] { return line(tiered("A override 0"), 15, "\"unit_price_override\": 0"); },
       {0, 0, 15, "pcs", nullptr}},
      {"a tier at its lower bound",
       [&] { return line(tiered("B tier min"), 10); },
       {1300, 13000, 10, "pcs", "Grosir"}},
      {"a tier at its upper bound",
       [&] { return line(tiered("B tier max"), 20); },
       {1300, 26000, 20, "pcs", "Grosir"}},
      {"an open-ended tier",
       [&] { return line(tiered("B tier open"), 21); },
       {1200, 25200, 21, "pcs", "Partai"}},
      {"below every tier: the product price",
       [&] { return line(tiered("B no tier"), 5); },
       {1500, 7500, 5, "pcs", nullptr}},
      {"a unit of 12 with its own price",
       [&] {
         std::string p = stocked("C unit price", 1500);
         return line(p, 2, "\"unit_id\": " + unit_of(p, 12, 17000));
       },
       {17000, 34000, 24, "dus", nullptr}},
      {"tiers count base units and beat the unit's price",
       [&] {
         std::string p = tiered("C tier beats unit");
         return line(p, 1, "\"unit_id\": " + unit_of(p, 12, 17000));
       },
       {15600, 15600, 12, "dus", "Grosir"}},
      {"a unit that no tier covers takes the product price, not its own",
       [&] {
         std::string p = product("C past tiers", 1500);
         tier(p, 1, 10, 1300, "Kecil", 0);
         layer(p, 1000, 1000);
         return line(p, 1, "\"unit_id\": " + unit_of(p, 25, 30000));
       },
       {37500, 37500, 25, "dus", nullptr}},
      {"a tier priced 0 is no tier",
       [&] {
         std::string p = product("D zero tier", 1500);
         tier(p, 0, std::nullopt, 0, "Nol", 0);
         layer(p, 1000, 1000);
         return line(p, 2, "\"unit_id\": " + unit_of(p, 12, 17000));
       },
       {17000, 34000, 24, "dus", nullptr}},
      {"a unit without a price: the product price times its factor",
       [&] {
         std::string p = stocked("E product price", 1500);
         return line(p, 2, "\"unit_id\": " + unit_of(p, 12, std::nullopt));
       },
       {18000, 36000, 24, "dus", nullptr}},
      {"overlapping tiers: the lower sort order",
       [&] {
         std::string p = product("F overlap", 1500);
         tier(p, 1, 100, 1100, "Kedua", 2);
         tier(p, 1, 100, 1400, "Pertama", 1);
         layer(p, 1000, 1000);
         return line(p, 3);
       },
       {1400, 4200, 3, "pcs", "Pertama"}},
      {"tiers of equal sort order: the first written",
       [&] {
         std::string p = product("F same order", 1500);
         tier(p, 1, 100, 1250, "Dulu", 0);
         tier(p, 1, 100, 1050, "Kemudian", 0);
         layer(p, 1000, 1000);
         return line(p, 3);
       },
       {1250, 3750, 3, "pcs", "Dulu"}},
      {"an empty unit id is the base unit; no base unit name reads \"unit\"",
       [&] {
         std::string p = stocked("G base unit", 700);
         sql("UPDATE products SET base_unit_name = NULL WHERE name = 'G base unit'");
         return line(p, 2, "\"unit_id\": \"\", \"discount\": 100");
       },
       {700, 1300, 2, "unit", nullptr}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string item = c.setup();
    auto res = sell("[" + item + "]");
    ASSERT_EQ(res.status, 200) << res.body;
    Value sale = detail(res.json().find("id")->as_string());
    ASSERT_EQ(sale.find("items")->as_array().size(), 1u);
    const Value& stored = sale.find("items")->as_array()[0];
    expect_line(stored, c.expected, "sale");
    EXPECT_EQ(stored.find("unit_id")->is_null(), c.expected.unit_name != "dus");

    auto parked = server().post("/pending-sales", "{\"items\": [" + item + "]}", token());
    ASSERT_EQ(parked.status, 200) << parked.body;
    EXPECT_DOUBLE_EQ(parked.json().find("subtotal")->as_double(), c.expected.subtotal);
    auto listed = server().get("/pending-sales", token()).json();
    const Value* cart = nullptr;
    for (const auto& entry : listed.as_array()) {
      if (entry.find("id")->as_string() == parked.json().find("id")->as_string()) cart = &entry;
    }
    ASSERT_NE(cart, nullptr);
    expect_line(cart->find("items")->as_array().at(0), c.expected, "parked cart");
    server().del("/pending-sales/" + cart->find("id")->as_string(), token());
  }
}

TEST_F(Pricing, UnknownProductOrAUnitOfAnotherProductIsRefused) {
  std::string mine = stocked("Mine", 1000);
  std::string other = stocked("Other", 1000);
  std::string foreign_unit = unit(other, "dus", 50, 1);
  const std::string no_rows =
      "no rows returned by a query that expected to return at least one row";
  for (const std::string& item :
       {line("no-such-product", 1), line(mine, 1, "\"unit_id\": " + kvtest::quoted(foreign_unit)),
        line(mine, 1, "\"unit_id\": \"no-such-unit\"")}) {
    SCOPED_TRACE(item);
    auto before = documents();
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
  EXPECT_DOUBLE_EQ(reply.find("total")->as_double(), 783);
  EXPECT_DOUBLE_EQ(reply.find("change_amount")->as_double(), 17);
  EXPECT_EQ(reply.find("payment_status")->as_string(), "paid");
  Value sale = detail(reply.find("id")->as_string());
  EXPECT_DOUBLE_EQ(sale.find("subtotal")->as_double(), 755);
  EXPECT_DOUBLE_EQ(sale.find("tax_amount")->as_double(), 78);

  // 49.5 rounds away from zero.
  res = sell("[" + line(a, 1) + "]", "\"discount\": 50, \"paid_amount\": 500");
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 500);

  // A discount past the subtotal: nothing taxable, the discount stored whole.
  res = sell("[" + line(b, 1) + "]", "\"discount\": 300");
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 0);
  EXPECT_DOUBLE_EQ(detail(res.json().find("id")->as_string()).find("discount")->as_double(), 300);

  // Only the integer 1 switches tax on.
  set_tax(11, 2);
  res = sell("[" + line(a, 1) + "]");
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 500);
}

}  // namespace
}  // namespace salestest
