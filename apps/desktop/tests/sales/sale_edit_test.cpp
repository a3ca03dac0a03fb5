// Editing a sale: its guards, the line replacement through the layers, the payment rules and
// the receivable of a credit sale (with and without returns).
#include "core/startup/repairs.hpp"
#include "fixture.hpp"

namespace salestest {
namespace {

class SaleEdit : public SalesTest {
 protected:
  kvtest::Response edit(const std::string& id, const std::string& body,
                        const std::string& role = "owner") {
    return server().put("/sales/" + id, body, token(role));
  }
  // A credit sale of one line worth `price`, with `paid` down.
  std::string credit_sale(const std::string& product_id, double paid) {
    return sold("[" + line(product_id, 1) + "]",
                "\"payment_method\": \"kredit\", \"paid_amount\": " + std::to_string(paid) +
                    ", \"customer_id\": " + kvtest::quoted(customer("Pelanggan " + product_id)));
  }
  // A stored return of `total` on the sale's first line.
  void add_return(const std::string& sale_id, double total) {
    sql("INSERT INTO sale_returns (id, return_no, sale_id, total, created_by) VALUES (hex("
        "randomblob(8)), 'RT-' || hex(randomblob(4)), '" +
        sale_id + "', " + std::to_string(total) + ", '" + user_id("owner") + "')");
    sql("INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, "
        "product_name, unit_name, product_type, qty, qty_base, unit_price, subtotal) SELECT "
        "hex(randomblob(8)), r.id, i.id, i.product_id, i.product_name, i.unit_name, "
        "i.product_type, 0, 0, i.unit_price, " +
        std::to_string(total) + " FROM sale_returns r JOIN sale_items i ON i.sale_id = r.sale_id " +
        "WHERE r.sale_id = '" + sale_id + "' LIMIT 1");
  }
};

constexpr const char* kKept =
    "Penjualan dengan retur tidak dapat diubah item atau diskonnya; hapus returnya dulu";

TEST_F(SaleEdit, GuardsRefuseAndChangeNothing) {
  std::string p = product("Roti", 10000);
  layer(p, 5, 6000);
  std::string cash = sold("[" + line(p, 1) + "]", "\"paid_amount\": 100000");
  std::string credit = credit_sale(p, 5000);
  std::string returned = credit_sale(p, 0);
  add_return(returned, 10000);
  std::string other = credit_sale(p, 0);
  sql("DELETE FROM receivables WHERE sale_id = '" + other + "'");

  struct Case {
    std::string id, body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {cash, "{}", 400, "Tidak ada data untuk diubah"},
      {cash, R"({"customer_id": null, "due_date": null, "items": null, "discount": null})", 400,
       "Tidak ada data untuk diubah"},
      {"no-such-sale", "{}", 400, "Tidak ada data untuk diubah"},
      {"no-such-sale", R"({"items": []})", 404, "Penjualan tidak ditemukan"},
      {cash, R"({"items": []})", 400, "Minimal 1 item"},
      {cash, "{\"items\": [" + line(p, 0) + "]}", 400, "Qty item tidak valid"},
      {cash, "{\"items\": [" + line(p, 10) + "]}", 400, "Stok Roti tidak cukup"},
      {cash, R"({"discount": -90001})", 400, "Jumlah bayar kurang dari total"},
      {cash, R"({"due_date": "2030-01-01"})", 400, "Jatuh tempo hanya untuk penjualan kredit"},
      {credit, R"({"due_date": ""})", 400, "Jatuh tempo tidak valid"},
      {credit, R"({"due_date": "besok"})", 400, "Jatuh tempo tidak valid"},
      {credit, R"({"customer_id": ""})", 400, "Pelanggan wajib untuk penjualan kredit"},
      {cash, R"({"customer_id": "no-such-customer"})", 400, "Pelanggan tidak ditemukan"},
      {credit, R"({"discount": 6000})", 400,
       "Total baru (4000) tidak boleh kurang dari jumlah sudah dibayar (5000)"},
      {other, R"({"discount": 1})", 400, "Piutang penjualan tidak ditemukan"},
      {other, R"({"due_date": "2030-01-01"})", 400, "Piutang penjualan tidak ditemukan"},
      // Its return was valued from its lines and discount.
      {returned, "{\"items\": [" + line(p, 2) + "]}", 400, kKept},
      {returned, R"({"discount": 1})", 400, kKept},
      {returned, "{\"items\": [" + line(p, 1) + "], \"discount\": 5}", 400, kKept},
  };
  auto before = documents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = edit(c.id, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find(c.message), std::string::npos) << res.body;
  }
  EXPECT_EQ(documents(), before);
  // Editing asks for sales.delete: a cashier holds it, purchasing does not (checked after the
  // body).
  EXPECT_EQ(edit(cash, R"({"discount": 0})", "kasir").status, 200);
  EXPECT_EQ(edit(cash, R"({"discount": 0})", "pembelian").status, 403);
  EXPECT_EQ(edit(cash, R"({"discount": "0"})", "pembelian").status, 422);
}

TEST_F(SaleEdit, NewLinesReplaceTheOldThroughTheLayers) {
  std::string p = product("Susu", 8000);
  std::string q = product("Keju", 20000);
  std::string first = layer(p, 2, 5000, "2024-01-01 08:00:00");
  layer(q, 5, 15000);
  std::string id = sold("[" + line(p, 2) + "]", "\"paid_amount\": 200000");
  ASSERT_EQ(
      number("SELECT SUM(qty_remaining) FROM inventory_layers WHERE product_id = '" + p + "'"), 0);

  // The same line again fits only because the old one goes back first; two lines of one
  // product are checked one after the other.
  auto res = edit(id, "{\"items\": [" + line(p, 2) + ", " + line(q, 2) + ", " + line(q, 3) + "]}");
  ASSERT_EQ(res.status, 200) << res.body;
  Value sale = res.json();
  EXPECT_DOUBLE_EQ(sale.find("subtotal")->as_double(), 116000);
  EXPECT_EQ(sale.find("payment_status")->as_string(), "paid");
  EXPECT_DOUBLE_EQ(sale.find("change_amount")->as_double(), 84000);
  EXPECT_EQ(sale.find("items")->as_array().size(), 3u);
  EXPECT_EQ(lines("SELECT c.layer_id, c.qty_base FROM sale_item_costs c JOIN sale_items i ON "
                  "c.sale_item_id = i.id WHERE i.product_id = '" +
                  p + "'"),
            (std::vector<std::string>{first + "|2.0"}));
  EXPECT_EQ(lines("SELECT product_id, qty_base, movement_type, note FROM stock_movements WHERE "
                  "reference_id = '" +
                  id + "' ORDER BY rowid"),
            (std::vector<std::string>{
                p + "|-2.0|sale|<null>", p + "|2.0|return|Koreksi item penjualan",
                p + "|-2.0|sale|Koreksi item penjualan", q + "|-2.0|sale|Koreksi item penjualan",
                q + "|-3.0|sale|Koreksi item penjualan"}));
  EXPECT_TRUE(stock_consistent());

  // One line too many for the layers: the whole edit is undone.
  auto before = documents();
  res = edit(id, "{\"items\": [" + line(q, 5) + ", " + line(q, 1) + "]}");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Stok Keju tidak cukup: tersisa 5 pcs");
  EXPECT_EQ(documents(), before);
}

TEST_F(SaleEdit, PaymentRulesOfCashAndCreditSales) {
  std::string p = product("Paket", 100000, "jasa");
  std::string cash = sold("[" + line(p, 1) + "]", "\"paid_amount\": 100000");
  struct Cash {
    double discount, change;
  };
  for (const Cash& c : std::vector<Cash>{{20000, 20000}, {0, 0}}) {
    auto res = edit(cash, "{\"discount\": " + std::to_string(c.discount) + "}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json().find("payment_status")->as_string(), "paid");
    EXPECT_DOUBLE_EQ(res.json().find("change_amount")->as_double(), c.change);
    EXPECT_DOUBLE_EQ(res.json().find("paid_amount")->as_double(), 100000);
  }
  // A total raised past what was paid in cash is refused whole, by lines or by discount.
  auto before = documents();
  for (const std::string& body :
       {std::string("{\"discount\": -20000}"), "{\"items\": [" + line(p, 2) + "]}"}) {
    auto res = edit(cash, body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.body, "Jumlah bayar kurang dari total");
  }
  EXPECT_EQ(documents(), before);

  std::string credit = credit_sale(p, 50000);
  struct Credit {
    double discount;
    std::string status;
  };
  for (const Credit& c : std::vector<Credit>{{50000, "paid"}, {30000, "partial"}}) {
    auto res = edit(credit, "{\"discount\": " + std::to_string(c.discount) + "}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json().find("payment_status")->as_string(), c.status);
    EXPECT_EQ(lines("SELECT amount, status FROM receivables WHERE sale_id = '" + credit + "'"),
              (std::vector<std::string>{real_text(100000 - c.discount) + "|" + c.status}));
  }
  // Customer and due date move with the receivable.
  std::string other = customer("Pelanggan baru");
  auto res = edit(credit,
                  "{\"customer_id\": " + kvtest::quoted(other) + ", \"due_date\": \"2031-12-31\"}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().find("customer_name")->as_string(), "Pelanggan baru");
  EXPECT_EQ(res.json().find("due_date")->as_string(), "2031-12-31");
  EXPECT_EQ(text("SELECT customer_id FROM receivables WHERE sale_id = '" + credit + "'"), other);
  res = edit(cash, R"({"customer_id": ""})");
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.json().find("customer_id")->is_null());
}

// A sale with returns keeps the lines and discount its returns were valued from: sent again
// they change nothing, and the customer and due date still change.
TEST_F(SaleEdit, ASaleWithReturnsKeepsItsLinesAndDiscount) {
  std::string p = product("Servis", 100000, "jasa");
  std::string id = credit_sale(p, 20000);
  add_return(id, 30000);
  sql("UPDATE receivables SET amount = 70000, status = 'partial' WHERE sale_id = '" + id + "'");
  const auto before = documents();
  auto res = edit(id, "{\"items\": [" + line(p, 1) + "], \"discount\": 0}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(documents(), before);
  EXPECT_TRUE(res.json().find("has_returns")->as_bool());

  std::string other = customer("Pelanggan lain");
  res = edit(id, "{\"customer_id\": " + kvtest::quoted(other) +
                     ", \"due_date\": \"2031-01-31\", \"discount\": 0}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(lines("SELECT customer_id, due_date, amount, paid_amount, status FROM receivables "
                  "WHERE sale_id = '" +
                  id + "'"),
            (std::vector<std::string>{other + "|2031-01-31|70000.0|20000.0|partial"}));
  EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 100000);

  // A line sold without a unit is the line of the base unit named by its id, and the other way.
  std::string teh = product("Teh", 5000);
  layer(teh, 100, 3000);
  std::string pcs = unit(teh, "pcs", 1, 5000);
  sql("UPDATE product_units SET is_base = 1 WHERE id = '" + pcs + "'");
  std::string dus = unit(teh, "dus", 12, 55000);
  const std::string base_id = "\"unit_id\": " + kvtest::quoted(pcs);
  for (const auto& [sold_with, sent_with] :
       {std::pair<std::string, std::string>{"", base_id}, {base_id, ""}}) {
    SCOPED_TRACE(sold_with.empty() ? "sold without a unit" : "sold naming the base unit");
    std::string sale = credit_sale(teh, 0);
    std::string dus_line = line(teh, 1, "\"unit_id\": " + kvtest::quoted(dus));
    ASSERT_EQ(edit(sale, "{\"items\": [" + line(teh, 2, sold_with) + ", " + dus_line + "]}").status,
              200);
    add_return(sale, 5000);
    const auto kept = documents();
    res = edit(sale, "{\"items\": [" + dus_line + ", " + line(teh, 2, sent_with) + "]}");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(documents(), kept);
    // Another unit is another line.
    res = edit(sale, "{\"items\": [" + dus_line + ", " + dus_line + "]}");
    EXPECT_EQ(res.body, kKept);
  }

  // A price changed in the catalogue since: the same line priced today is another line.
  sql("UPDATE products SET price_sell = 90000 WHERE id = '" + p + "'");
  res = edit(id, "{\"items\": [" + line(p, 1) + "]}");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, kKept);
}

// An edit prices at the rate the sale was made with, whatever the settings say now; a sale
// stored before the rate was kept takes the rate its own figures give.
TEST_F(SaleEdit, AnEditTaxesAtTheSalesOwnRate) {
  std::string p = product("Teh", 1000);
  layer(p, 50, 500);
  struct Case {
    const char* what;
    double rate_then;              // 0: tax off when sold
    std::optional<double> forget;  // as an older version stored it: no rate, this tax
    double rate_now;
    double discount;
    double tax;  // after the edit
  };
  const std::vector<Case> cases = {
      {"made at 11 %, now off", 11, std::nullopt, 0, 100, 209},
      {"made with tax off, now 11 %", 0, std::nullopt, 11, 100, 0},
      {"made at 11 %, now 12 %", 11, std::nullopt, 12, 0, 220},
      // 220 on 2000 is what 11 % gives: the settings' 11 reproduces it.
      {"stored before, the settings' rate reproduces it", 11, 220, 11, 100, 209},
      // 210 on 2000 is 10.5 %, which no setting gave: the figures' own rate.
      {"stored before at a rate of its own", 11, 210, 11, 100, 200},
      // 199 on 2000 is 9.95 %: 10 % rounds to 200, not 199; no whole or half rate gives it.
      {"stored before at an odd rate", 11, 199, 11, 0, 199},
      {"stored before without tax", 11, 0, 11, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_tax(c.rate_then, c.rate_then > 0 ? 1 : 0);
    std::string id = sold("[" + line(p, 2) + "]", "\"paid_amount\": 5000");
    if (c.forget) {
      sql("UPDATE sales SET tax_rate = NULL, tax_amount = " + real_text(*c.forget) +
          ", total = 2000 + " + real_text(*c.forget) + " WHERE id = '" + id + "'");
    }
    set_tax(c.rate_now, c.rate_now > 0 ? 1 : 0);
    auto res = edit(id, "{\"discount\": " + real_text(c.discount) + "}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_DOUBLE_EQ(res.json().find("tax_amount")->as_double(), c.tax);
    EXPECT_DOUBLE_EQ(res.json().find("total")->as_double(), 2000 - c.discount + c.tax);
    // The lines priced again keep it too.
    res = edit(id, "{\"items\": [" + line(p, 2) + "]}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_DOUBLE_EQ(res.json().find("tax_amount")->as_double(), c.tax);
  }
  EXPECT_TRUE(stock_consistent());
}

// A 10 % sale of 333 stored before its rate was kept holds 33 of tax: 9.909... % of it, which
// is 10 % rounded. Priced again it takes 10 %, also where an older start stored that ratio.
TEST_F(SaleEdit, AnOlderSaleTakesTheWholeRateItsTaxCameFrom) {
  std::string p = product("Kopi", 333);
  layer(p, 100, 100);
  set_tax(10, 1);
  std::string forgotten = sold("[" + line(p, 1) + "]", "\"paid_amount\": 100000");
  std::string ratio = sold("[" + line(p, 1) + "]", "\"paid_amount\": 100000");
  sql("UPDATE sales SET tax_rate = NULL WHERE id = '" + forgotten + "'");
  sql("UPDATE sales SET tax_rate = 33 * 100.0 / 333 WHERE id = '" + ratio + "'");
  set_tax(11, 1);
  sql(kv::startup::kForgetSoundDataSql);
  restart_server();
  for (const std::string& id : {forgotten, ratio}) {
    SCOPED_TRACE(id == ratio ? "the ratio stored" : "no rate stored");
    auto res = edit(id, "{\"items\": [" + line(p, 30) + "]}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_DOUBLE_EQ(res.json().find("tax_rate")->as_double(), 10);
    EXPECT_DOUBLE_EQ(res.json().find("tax_amount")->as_double(), 999);
  }
}

}  // namespace
}  // namespace salestest
