// The number rules at their edges through the real server: each bound itself passes, just past
// it is refused with the area's text and nothing is written, ordinary large figures pass, and
// the stock figure never parts from its layers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace {

using kvtest::Response;

// Fixture for a shop with one supplier, one customer and one stocked product, built afresh for
// each test. Its members are public because the free function run_cases takes the fixture by
// reference and calls books() on it. The builders below return JSON text, so a test can splice in
// a number exactly as a client would write it.
class NumberBounds : public kvtest::TradeTest {
 public:
  // The base set-up has to come first, since the helpers called after it already write to the
  // database and post to the server.
  void SetUp() override {
    TradeTest::SetUp();
    supplier_id = supplier("Toko Grosir");
    customer_id = customer("Bu Sari");
    // The order of this list is the index into unit_ids that purchase() uses: 0 is the gram, 1 is
    // the sack of 50,000 grams.
    beras = product("Beras", {{"gram", 1, true}, {"karung", 50000}});
    // With a price of 1 a sale's total equals its grams, so rice("1000") comes to 1000 and a down
    // payment of 1001 is just past it.
    db().exec("UPDATE products SET price_sell = 1, price_buy_base = 1 WHERE id = '" + beras.id +
              "'");
    // 20 sacks x 50,000 grams gives 1,000,000 grams, and 50,000 per sack / 50,000 grams gives a
    // unit cost of 1. Later tests count on this exact stock.
    ok_post("/purchases", purchase(beras, 1, "20", "50000"));  // a million grams at 1 each
    category_id =
        text("SELECT id FROM expense_categories WHERE is_active = 1 ORDER BY rowid LIMIT 1");
  }

  // The numbers are passed as strings and spliced in unquoted, so a literal such as 1.7e308 or
  // 1e-7 reaches the decoder as written and is not reformatted on the way. unit is an index into
  // p.unit_ids, and both qty and cost are per that unit, not per base unit.
  std::string purchase(const kvtest::ProductRows& p, std::size_t unit, const std::string& qty,
                       const std::string& cost, const std::string& method = "tunai",
                       const std::string& paid = "0") {
    return R"({"supplier_id": )" + kvtest::quoted(supplier_id) + R"(, "items": [{"product_id": )" +
           kvtest::quoted(p.id) + R"(, "unit_id": )" + kvtest::quoted(p.unit_ids[unit]) +
           R"(, "qty": )" + qty + R"(, "unit_cost": )" + cost + R"(}], "payment_method": ")" +
           method + R"(", "paid_amount": )" + paid + "}";
  }
  // items must be a complete JSON array, such as the one rice() returns. The customer is added for
  // "kredit" alone, because a credit sale leaves a debt that needs a debtor.
  std::string sale(const std::string& items, const std::string& method, const std::string& paid) {
    std::string body = R"({"items": )" + items + R"(, "payment_method": ")" + method +
                       R"(", "paid_amount": )" + paid;
    if (method == "kredit") body += R"(, "customer_id": )" + kvtest::quoted(customer_id);
    return body + "}";
  }
  // The line carries no unit_id, and the expected totals count its quantity in grams. extra goes
  // inside the line's object, so it must start with a comma, as in R"(, "discount": -1e12)".
  std::string rice(const std::string& qty, const std::string& extra = "") {
    return R"([{"product_id": )" + kvtest::quoted(beras.id) + R"(, "qty": )" + qty + extra + "}]";
  }
  // members follows straight after the last fixed member and must therefore begin with a comma. A
  // case adds just the figure it is about and leaves the rest out.
  std::string new_product(const std::string& members) {
    return R"({"name": "Baru", "product_type": "barang", "base_unit_name": "pcs")" + members + "}";
  }
  // The base unit is fixed at factor 1, so a refusal can only come from the second unit, whose
  // factor and price are the ones under test.
  std::string units(const std::string& factor, const std::string& price_sell = "10") {
    return R"(, "units": [{"unit_name": "pcs", "conversion_factor": 1, "is_base": true,)"
           R"( "is_default_sale": true}, {"unit_name": "dus", "conversion_factor": )" +
           factor + R"(, "price_sell": )" + price_sell +
           R"(, "is_base": false, "is_default_sale": false}])";
  }

  // What any accepted write would change.
  std::vector<std::string> books() {
    // The whole state comes back as one row, which makes a before and after comparison a single
    // equality. The counts show an added or removed row, and the joined lists show a figure
    // changed in place, which a count would miss.
    return lines(
        "SELECT (SELECT COUNT(*) FROM products), (SELECT COUNT(*) FROM product_units), (SELECT "
        "COUNT(*) FROM price_tiers), (SELECT COUNT(*) FROM sales), (SELECT COUNT(*) FROM "
        "purchases), (SELECT COUNT(*) FROM pending_sales), (SELECT COUNT(*) FROM sale_returns), "
        "(SELECT COUNT(*) FROM stock_adjustments), (SELECT COUNT(*) FROM stock_usages), (SELECT "
        "COUNT(*) FROM expenses), (SELECT COUNT(*) FROM receivable_payments), (SELECT "
        "group_concat(stock_base) FROM products), (SELECT group_concat(qty_remaining) FROM "
        "inventory_layers), (SELECT group_concat(price_sell) FROM products)");
  }

  std::string supplier_id, customer_id, category_id;
  kvtest::ProductRows beras;
};

// One request and the answer it must get. The cases of a list run in order against the same
// database, so an accepted case changes what the later ones start from.
struct Case {
  const char* what;
  const char* method;
  std::string path;
  std::string body;
  int status;
  // It is compared with the entire response body, so a changed word or an extra character fails
  // the case.
  std::string text;  // the refusal; empty for 200
};

// Sends each case as the owner and checks its answer. The checks are EXPECT, not ASSERT, so one
// wrong answer does not hide the results of the cases after it.
void run_cases(NumberBounds& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Taken again for each case, since an accepted case earlier in the list has already changed
    // the books.
    const auto before = t.books();
    Response res = t.server().request(
        c.method, c.path, c.body,
        {{"Authorization", "Bearer " + t.owner()}, {"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, c.status) << c.what << " -> " << res.body;
    // A refusal must give the right text and also leave the books as they were. For an accepted
    // case the status alone is checked here, and what it wrote is left to the checks after the
    // loop and in the test itself.
    if (c.status != 200) {
      EXPECT_EQ(res.body, c.text) << c.what;
      EXPECT_EQ(t.books(), before) << c.what;
    }
  }
  // These run once, on the state the whole list leaves behind. A failure here therefore does not
  // name the case that caused it. To find it, shorten the list.
  EXPECT_TRUE(kvtest::stock_matches_layers(t.db().conn()));
  EXPECT_TRUE(kvtest::figures_are_sound(t.db().conn()));
}

// Pairs the bound with a value just outside it: 0.000001 passes and 9.9e-7 does not, 1e9 passes
// and 1000000001 does not. Moving a limit in the server means changing both halves of the pair as
// well as the text.
TEST_F(NumberBounds, CatalogueFactorsPricesAndStockKeepTheirRanges) {
  const std::string factor_range = "Konversi satuan harus antara 0.000001 dan 1000000000";
  // 1e-310 is above 0 but below the smallest normal double, about 2.2e-308. It therefore gets the
  // range text, while a plain 0 gets its own "lebih dari 0" text. Buying prices are tried with and
  // without opening stock, since with stock the price also becomes the cost of a layer.
  run_cases(
      *this,
      {
          {"a factor of 1e-310", "POST", "/products", new_product(units("1e-310")), 400,
           factor_range},
          {"a factor of 0", "POST", "/products", new_product(units("0")), 400,
           "Konversi satuan harus lebih dari 0"},
          {"a factor just under 1e-6", "POST", "/products", new_product(units("9.9e-7")), 400,
           factor_range},
          {"a factor of 1e-6", "POST", "/products", new_product(units("0.000001")), 200, ""},
          {"a factor of 1e9", "POST", "/products", new_product(units("1e9")), 200, ""},
          {"a factor just past 1e9", "POST", "/products", new_product(units("1000000001")), 400,
           factor_range},
          {"a sack of 50,000 grams", "POST", "/products", new_product(units("50000")), 200, ""},
          {"a unit of 0.01", "POST", "/products", new_product(units("0.01")), 200, ""},
          {"a unit priced past 1e11", "POST", "/products", new_product(units("2", "100000000001")),
           400, "Harga jual tidak valid"},
          {"a buying price of -1.7e308 with stock", "POST", "/products",
           new_product(R"(, "price_buy_base": -1.7e308, "stock_base": 10)"), 400,
           "Harga beli tidak valid"},
          {"a buying price of 1e11 with stock", "POST", "/products",
           new_product(R"(, "price_buy_base": 1e11, "stock_base": 10)"), 200, ""},
          {"a buying price just past 1e11", "POST", "/products",
           new_product(R"(, "price_buy_base": 100000000001)"), 400, "Harga beli tidak valid"},
          {"a selling price of -1", "POST", "/products", new_product(R"(, "price_sell": -1)"), 400,
           "Harga jual tidak valid"},
          {"an opening stock of -5", "POST", "/products", new_product(R"(, "stock_base": -5)"), 400,
           "Stok tidak valid"},
          {"an opening stock of 1e9", "POST", "/products", new_product(R"(, "stock_base": 1e9)"),
           200, ""},
          {"an opening stock just past 1e9", "POST", "/products",
           new_product(R"(, "stock_base": 1000000001)"), 400, "Stok tidak valid"},
          {"a minimum stock of -1", "POST", "/products", new_product(R"(, "min_stock_base": -1)"),
           400, "Stok minimum tidak valid"},
          {"a tier priced at 1e13", "POST", "/products",
           new_product(R"(, "tiers": [{"min_qty": 10, "price_per_base_unit": 1e13}])"), 400,
           "Harga jual tidak valid"},
          {"a tier priced at -5 is skipped as before", "POST", "/products",
           new_product(R"(, "tiers": [{"min_qty": 10, "price_per_base_unit": -5}])"), 200, ""},
          {"an update to a buying price of -1", "PUT", "/products/" + beras.id,
           R"({"name": "Beras", "product_type": "barang", "price_buy_base": -1})", 400,
           "Harga beli tidak valid"},
      });
  // The opening layer of the product bought at the bound is costed at it.
  EXPECT_EQ(number("SELECT MAX(unit_cost) FROM inventory_layers"), 1e11);
}

// Covers the routes where money and quantity meet, so a line can be refused for its own figure or
// for the product of two figures that are each in range.
TEST_F(NumberBounds, SalesPurchasesAndTheirPaymentsKeepTheirRanges) {
  auto dear = product("Emas");
  // At 1,000,000 apiece a line of 100,000 comes to exactly 1e11, the highest total accepted, and
  // one piece more comes to 100,001,000,000.
  db().exec("UPDATE products SET price_sell = 1000000 WHERE id = '" + dear.id + "'");
  // 200,000 pieces cover the accepted line of 100,000. That leaves 100,000, so the next line of
  // 100,001 is also more than the stock, yet the expected answer is the refusal of the total.
  ok_post("/purchases", purchase(dear, 0, "200000", "1"));
  // A credit sale of 10 with nothing paid leaves a debt of 10. This one sale is the target of the
  // edit, payment and return cases below.
  const std::string sale_id = kvtest::str(ok_post("/sales", sale(rice("10"), "kredit", "0")), "id");
  const std::string receivable =
      text("SELECT id FROM receivables WHERE sale_id = '" + sale_id + "'");
  // The sale was made with a single line, so this query finds exactly one id.
  const std::string item = text("SELECT id FROM sale_items WHERE sale_id = '" + sale_id + "'");
  // Left open after the quantity's colon: each case adds its number and the closing }] itself.
  const std::string gold = R"([{"product_id": )" + kvtest::quoted(dear.id) + R"(, "qty": )";
  // Order matters for the cases on the prepared sale: refused edits leave it alone, then the
  // discount of -5 raises its total from 10 to 15. Two purchases show a limit on a product of two
  // figures: one at 1e11 passes, two at 1e11 make 2e11 and fail. The sack case shows that the
  // quantity limit is applied in base units, since 20,001 sacks x 50,000 grams is 1,000,050,000
  // although 20,001 itself is small.
  run_cases(
      *this,
      {
          {"a credit sale paying -1000 down", "POST", "/sales",
           sale(rice("1000"), "kredit", "-1000"), 400, "Uang muka tidak valid"},
          {"a credit sale paying more down than its total", "POST", "/sales",
           sale(rice("1000"), "kredit", "1001"), 400, "Uang muka melebihi total"},
          {"a credit sale paying its total down", "POST", "/sales",
           sale(rice("1000"), "kredit", "1000"), 200, ""},
          {"a cash payment past 1e11", "POST", "/sales", sale(rice("1"), "tunai", "1e12"), 400,
           "Jumlah bayar tidak valid"},
          {"a line of 1e-7", "POST", "/sales", sale(rice("1e-7"), "tunai", "10"), 400,
           "Qty item tidak valid"},
          {"a line past 1e9", "POST", "/sales", sale(rice("1000000001"), "tunai", "0"), 400,
           "Qty item tidak valid"},
          {"a line discount past -1e11", "POST", "/sales",
           sale(rice("1", R"(, "discount": -1e12)"), "tunai", "10"), 400, "Diskon tidak valid"},
          {"a sale discount past 1e11", "POST", "/sales",
           R"({"items": )" + rice("1") +
               R"(, "discount": 1e12, "payment_method": "tunai", )"
               R"("paid_amount": 10})",
           400, "Diskon tidak valid"},
          {"a price override of -5", "POST", "/sales",
           sale(rice("1", R"(, "unit_price_override": -5)"), "tunai", "10"), 400,
           "Harga jual tidak valid"},
          {"a line of 100,000 at 1,000,000 (1e11)", "POST", "/sales",
           sale(gold + R"(100000}])", "tunai", "1e11"), 200, ""},
          {"a line of 100,001 at 1,000,000", "POST", "/sales",
           sale(gold + R"(100001}])", "tunai", "1e11"), 400, "Total penjualan tidak valid"},
          {"a parked cart of -1", "POST", "/pending-sales", R"({"items": )" + rice("-1") + "}", 400,
           "Qty item tidak valid"},
          {"a parked cart of 0", "POST", "/pending-sales", R"({"items": )" + rice("0") + "}", 400,
           "Qty item tidak valid"},
          {"a sale edited to a line of 1e300", "PUT", "/sales/" + sale_id,
           R"({"items": )" + rice("1e300") + "}", 400, "Qty item tidak valid"},
          {"a sale edit with a discount of -1e300", "PUT", "/sales/" + sale_id,
           R"({"discount": -1e300})", 400, "Diskon tidak valid"},
          {"a sale edit with a discount of -5 (a surcharge)", "PUT", "/sales/" + sale_id,
           R"({"discount": -5})", 200, ""},
          {"a purchase of 1e308", "POST", "/purchases", purchase(beras, 0, "1e308", "1"), 400,
           "Qty item tidak valid"},
          {"a purchase costed at 1.7e308", "POST", "/purchases", purchase(beras, 0, "1", "1.7e308"),
           400, "Harga beli tidak valid"},
          {"a purchase of one at 1e11", "POST", "/purchases", purchase(beras, 0, "1", "1e11"), 200,
           ""},
          {"a purchase of two at 1e11", "POST", "/purchases", purchase(beras, 0, "2", "1e11"), 400,
           "Total pembelian tidak valid"},
          {"a credit purchase paying -1 down", "POST", "/purchases",
           purchase(beras, 0, "1", "10", "kredit", "-1"), 400, "Uang muka tidak valid"},
          {"a purchase of a sack past 1e9 grams", "POST", "/purchases",
           purchase(beras, 1, "20001", "1"), 400, "Qty item tidak valid"},
          {"a payment of 1e300", "POST", "/receivables/" + receivable + "/payments",
           R"({"amount": 1e300, "payment_method": "tunai"})", 400, "Jumlah melebihi piutang"},
          {"a payment of -0", "POST", "/receivables/" + receivable + "/payments",
           R"({"amount": -0, "payment_method": "tunai"})", 400, "Jumlah harus lebih dari 0"},
          {"a return of 1e-7", "POST", "/sales/" + sale_id + "/returns",
           R"({"items": [{"sale_item_id": )" + kvtest::quoted(item) + R"(, "qty": 1e-7}]})", 400,
           "Qty retur harus lebih dari 0"},
      });
  // The surcharge edit changed the total of a credit sale, so its debt has to have moved with it.
  EXPECT_TRUE(kvtest::debts_match_payments(db().conn()));
  EXPECT_TRUE(kvtest::costs_follow_layers(db().conn()));
}

// These routes name their limit in the refusal, so the expected texts carry the bound as a number
// and must change along with it.
TEST_F(NumberBounds, StockUsageAndExpensesKeepTheirRanges) {
  // This prefix ends after a comma, so a case adds the whole qty_after member and the closing
  // brace. The two prefixes below end after a colon and need just the number and the brace.
  const std::string adjust =
      R"({"product_id": )" + kvtest::quoted(beras.id) + R"(, "reason": "opname", )";
  const std::string use = R"({"product_id": )" + kvtest::quoted(beras.id) +
                          R"(, "expense_date": )"
                          R"("2024-05-01", "qty_base": )";
  const std::string expense = R"({"category_id": )" + kvtest::quoted(category_id) +
                              R"(, "expense_date": "2024-05-01", "payment_method": "tunai", )"
                              R"("amount": )";
  // The accepted corrections run last and in this order: the usage of 0.5 takes the stock to
  // 999,999.5, then it is set to 1,000,000, to 1e9 and finally to 10.25. The checks after the list
  // rely on 10.25 being the last one.
  run_cases(
      *this,
      {
          {"a correction to 1e17", "POST", "/stock-adjustments", adjust + R"("qty_after": 1e17})",
           400, "Stok setelah koreksi melebihi batas (maks 1000000000)"},
          {"a correction just past 1e9", "POST", "/stock-adjustments",
           adjust + R"("qty_after": 1000000001})", 400,
           "Stok setelah koreksi melebihi batas (maks 1000000000)"},
          {"a usage of 1e-7", "POST", "/stock-usages", use + "1e-7}", 400,
           "Jumlah harus lebih dari 0"},
          {"a usage just past 1e9", "POST", "/stock-usages", use + "1000000001}", 400,
           "Jumlah melebihi batas (maks 1000000000)"},
          {"a usage of 1e300", "POST", "/stock-usages", use + "1e300}", 400,
           "Jumlah melebihi batas (maks 1000000000)"},
          {"an estimate past 1e9", "GET",
           "/stock-usages/estimate?product_id=" + beras.id + "&qty_base=1000000001", "", 400,
           "Jumlah melebihi batas (maks 1000000000)"},
          {"an expense of 1.5e308", "POST", "/expenses", expense + "1.5e308}", 400,
           "Jumlah melebihi batas (maks 100000000000)"},
          {"an expense just past 1e11", "POST", "/expenses", expense + "100000000001}", 400,
           "Jumlah melebihi batas (maks 100000000000)"},
          {"an expense of 5,000,000,000", "POST", "/expenses", expense + "5000000000}", 200, ""},
          {"an expense of 1e11", "POST", "/expenses", expense + "1e11}", 200, ""},
          {"a second expense of 1e11", "POST", "/expenses", expense + "1e11}", 200, ""},
          {"a usage of 0.5 gram", "POST", "/stock-usages", use + "0.5}", 200, ""},
          {"a correction to 1,000,000", "POST", "/stock-adjustments",
           adjust + R"("qty_after": 1000000})", 200, ""},
          {"a correction to 1e9", "POST", "/stock-adjustments", adjust + R"("qty_after": 1e9})",
           200, ""},
          {"then to 10.25", "POST", "/stock-adjustments", adjust + R"("qty_after": 10.25})", 200,
           ""},
      });
  // 10.25 has an exact binary form, so plain equality is right here and a rounding remainder would
  // show as a failure.
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + beras.id + "'"), 10.25);
  // Going from 1e9 to 10.25 takes 999,999,989.75 out of the layers. Their sum must land on the
  // same figure as the product row, not merely close to it.
  EXPECT_EQ(number("SELECT SUM(qty_remaining) FROM inventory_layers WHERE product_id = '" +
                   beras.id + "'"),
            10.25);
  // The usage edit says the bound too.
  run_cases(*this, {{"a usage edited past 1e9", "PUT",
                     "/stock-usages/" + text("SELECT id FROM stock_usages LIMIT 1"),
                     use + "1000000001}", 400, "Jumlah melebihi batas (maks 1000000000)"}});
  // The month's expenses add up to a number, in the list and in the report.
  const std::string range = "?date_from=2024-05-01&date_to=2024-05-31";
  const kv::json::Value listed = ok_get("/expenses" + range);
  const double total = kvtest::num(*listed.find("summary"), "expense_total");
  // The three accepted expenses give 5e9 + 1e11 + 1e11 = 2.05e11. It is a lower bound because
  // other expense rows of the month may be counted too.
  EXPECT_GE(total, 2.05e11);
  // Adding doubles in another order can change the last digits. Near 2e11 neighbouring doubles are
  // about 0.00003 apart, so 0.001 allows for that and still catches any real difference.
  EXPECT_NEAR(total, number("SELECT SUM(amount) FROM expenses WHERE expense_date LIKE '2024-05%'"),
              1e-3);
  const kv::json::Value report = ok_get("/reports/expenses" + range);
  // The list and the report must show the very same total, so no tolerance is given.
  EXPECT_EQ(kvtest::num(*report.find("summary"), "expense_total"), total);
}

// Follows one product from its million grams down to nothing and then up to the upper bound. The
// steps build on each other and cannot be reordered.
TEST_F(NumberBounds, TheStockFigureNeverPartsFromItsLayers) {
  const std::string put = "/products/" + beras.id;
  // Left without its closing brace so that a case can add stock_base or just close the body.
  const std::string body = R"({"name": "Beras", "product_type": "barang", "price_sell": 1)";
  const std::string through_correction = "Stok hanya dapat diubah lewat Koreksi Stok";
  // The layers hold 1,000,000. A figure off by 1 is refused and sent to the correction route,
  // while 1000000.0000005 is off by 0.0000005 and is accepted.
  run_cases(*this, {
                       {"a stock of 0 on a product with a million grams", "PUT", put,
                        body + R"(, "stock_base": 0})", 400, through_correction},
                       {"a stock of 1e6 + 1", "PUT", put, body + R"(, "stock_base": 1000001})", 400,
                        through_correction},
                       {"the stock the layers hold", "PUT", put,
                        body + R"(, "stock_base": 1000000})", 200, ""},
                       {"no stock, as the product form sends", "PUT", put, body + "}", 200, ""},
                       {"within the tolerance of the layers", "PUT", put,
                        body + R"(, "stock_base": 1000000.0000005})", 200, ""},
                   });
  // Within the tolerance the figure stored is the layers' own sum, not the one sent.
  EXPECT_EQ(text("SELECT stock_base FROM products WHERE id = '" + beras.id + "'"), "1000000.0");
  // Selling it all leaves nothing, never a negative figure.
  ok_post("/sales", sale(rice("1000000"), "tunai", "1000000"));
  // Exact equality, because a tiny remainder or a figure such as -1e-10 would be wrong here.
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + beras.id + "'"), 0);
  // Sent with a plain post because this one must fail. Only the status is fixed, and the body is
  // printed to help when it is something else.
  Response more = server().post("/sales", sale(rice("10"), "tunai", "10"), owner());
  EXPECT_EQ(more.status, 400) << more.body;

  // Purchases may not carry a product past 1e9 base units; the bound itself passes.
  ok_post("/purchases", purchase(beras, 1, "19999", "1"));
  // The stock was sold down to 0, so 19,999 sacks x 50,000 = 999,950,000 grams, and these 50,000
  // grams bring it to exactly 1e9.
  ok_post("/purchases", purchase(beras, 0, "50000", "1"));
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + beras.id + "'"), 1e9);
  // The line's own quantity of 1 is well in range, so the refusal is about the product's resulting
  // stock and has a different text from the one for a single oversized line.
  run_cases(*this, {{"one gram more", "POST", "/purchases", purchase(beras, 0, "1", "1"), 400,
                     "Stok produk melebihi batas (maks 1000000000)"}});
}

// The same limits as in the catalogue test, reached through a document of products. An accepted
// case at the end shows that the bound of 1e9 passes here as well.
TEST_F(NumberBounds, TheImportChecksItsNumbersAsTheProductFormDoes) {
  // Wraps the members in a document with a single product, which is why the expected paths begin
  // with products[0]. members must start with a comma.
  auto doc = [](const std::string& members) {
    return R"({"version": 1, "products": [{"name": "Impor", "product_type": "barang")" + members +
           "}]}";
  };
  // Each refusal names the member's place in the document and the product.
  const std::string impor = " (produk \"Impor\")";
  // The tier at -1 is refused here, while the product route skips a tier at -5 and answers 200.
  // The nested cases also fix the form of the path, with an index at each level, as in
  // products[0].units[0].conversion_factor.
  run_cases(
      *this,
      {
          {"a stock of -5", "POST", "/backup/import", doc(R"(, "stock_base": -5)"), 400,
           "products[0].stock_base: Stok tidak valid" + impor},
          {"a buying price of 1e300", "POST", "/backup/import", doc(R"(, "price_buy_base": 1e300)"),
           400, "products[0].price_buy_base: Harga beli tidak valid" + impor},
          {"a factor of 1e10", "POST", "/backup/import",
           doc(R"(, "units": [{"unit_name": "dus", "conversion_factor": 1e10}])"), 400,
           "products[0].units[0].conversion_factor: Konversi satuan harus antara 0.000001 "
           "dan 1000000000" +
               impor},
          {"a tier priced at -1", "POST", "/backup/import",
           doc(R"(, "tiers": [{"price_per_base_unit": -1}])"), 400,
           "products[0].tiers[0].price_per_base_unit: Harga jual tidak valid" + impor},
          {"a product with stock 1e9", "POST", "/backup/import",
           doc(R"(, "base_unit_name": "pcs", "stock_base": 1e9, "price_buy_base": 5)"), 200, ""},
      });
}

}  // namespace
