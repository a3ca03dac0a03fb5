// Every report against figures worked out by hand on the shop of shop.hpp:
//
//   yesterday  cash purchase: Gula 10 kg at 10000 (100000), Kopi 2 dus = 24 pcs at 4000 (96000)
//   today      credit purchase, due yesterday: Gula 5 kg at 11000 (55000), Garam 3 at 2000
//              (6000), nothing paid
//              cash sale: Gula 3 kg (45000, cost 30000) and Servis (20000), 5000 off, tax 11 %
//              of 60000 = 6600, total 66600
//              credit sale to Bu Sari, due today: Kopi 1 dus (55000, cost 12 x 4000 = 48000),
//              tax 6050, total 61050, 11050 down
//              Gula counted 11 of 12: minus 1 at 10000, an internal expense of 10000
//              Kopi counted 14 of 12: plus 2 at the buying price 4000 = 8000
//              Kopi used: 1 at 4000, an internal expense of 4000
//              Bu Sari pays 20000 ("Cicilan 1"); 30000 paid to CV Kredit Jaya dated yesterday
//              1 kg of the cash sale's Gula returned: 15369 (its share of the receipt, 1523 of
//              it tax), its 10000 back into yesterday's layer
//              1 Garam returned to CV Kredit Jaya: 2000 out of its layer, the payable now 59000
//              electricity 50000 (note "PLN"); rent 25000 dated yesterday
//
// Stock now: Gula 12 (layers 7 at 10000 + 5 at 11000 = 125000), Kopi 13 (11 at 4000 + the
// correction's 2 at 4000 = 52000), Garam 2 (4000, its minimum), Teh never bought (NULL, minimum
// 3), Lada never bought and without a minimum, Servis a service.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/reports/frame.hpp"
#include "reports/shop.hpp"
#include "support/trade.hpp"

namespace {

using kv::json::Value;
using kvtest::at;
using kvtest::int_at;
using kvtest::item_where;
using kvtest::real_at;

using Fields = std::vector<std::pair<std::string, Value>>;
const Value kAnyText("*");

// Each wanted key with its JSON type and value: a real as a real (to 1e-9), an integer as an
// integer, "*" any text. `exact`: the object has no other key.
void expect_fields(const Value& object, const Fields& want, bool exact = true,
                   const std::string& what = "") {
  ASSERT_TRUE(object.is_object()) << what << ": " << kv::json::dump(object);
  for (const auto& [key, value] : want) {
    const Value* got = object.find(key);
    ASSERT_NE(got, nullptr) << what << ": no " << key << " in " << kv::json::dump(object);
    if (value.is_double()) {
      ASSERT_TRUE(got->is_double()) << what << "." << key << " = " << kv::json::dump(*got);
      EXPECT_NEAR(got->as_double(), value.as_double(),
                  1e-9 * std::max(1.0, std::abs(value.as_double())))
          << what << "." << key;
    } else if (value == kAnyText) {
      EXPECT_TRUE(got->is_string()) << what << "." << key;
    } else {
      EXPECT_EQ(*got, value) << what << "." << key << " = " << kv::json::dump(*got);
    }
  }
  if (exact) {
    EXPECT_EQ(object.as_object().size(), want.size()) << what << ": " << kv::json::dump(object);
  }
}

class ShopReports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shop_ = new kvtest::ReportShop; }
  static void TearDownTestSuite() { delete shop_; }
  static kvtest::ReportShop& shop() { return *shop_; }
  // The report over the one day, and more of the query string.
  static Value on(const std::string& route, const std::string& day, const std::string& extra = "") {
    return shop_->report(route + "?date_from=" + day + "&date_to=" + day + extra);
  }
  static Value today(const std::string& route, const std::string& extra = "") {
    return on(route, shop_->today, extra);
  }
  static inline kvtest::ReportShop* shop_ = nullptr;
};

TEST_F(ShopReports, Sales) {
  auto reply = today("/reports/sales");
  expect_fields(at(reply, "summary"), {{"revenue", 127650.0},
                                       {"transactions", 2},
                                       {"revenue_barang", 100000.0},
                                       {"revenue_jasa", 20000.0}});
  EXPECT_EQ(int_at(reply, "total"), 2);
  expect_fields(item_where(reply, "id", shop().ids().sale_cash), {{"id", kAnyText},
                                                                  {"invoice_no", kAnyText},
                                                                  {"created_at", kAnyText},
                                                                  {"customer_name", nullptr},
                                                                  {"item_count", 2},
                                                                  {"payment_method", "tunai"},
                                                                  {"payment_status", "paid"},
                                                                  {"total", 66600.0}});
  expect_fields(item_where(reply, "id", shop().ids().sale_credit),
                {{"customer_name", "Bu Sari"}, {"item_count", 1}, {"payment_status", "partial"}},
                false);

  struct Search {
    std::string query;
    std::int64_t transactions;
    double revenue, barang, jasa;
  };
  for (const Search& s : std::vector<Search>{{"SARI", 1, 61050, 55000, 0},
                                             {"%20%20JL-%20", 2, 127650, 100000, 20000},
                                             {"%20%20", 2, 127650, 100000, 20000},
                                             {"zzz", 0, 0, 0, 0}}) {
    auto found = today("/reports/sales", "&search=" + s.query);
    expect_fields(at(found, "summary"),
                  {{"revenue", s.revenue},
                   {"transactions", s.transactions},
                   {"revenue_barang", s.barang},
                   {"revenue_jasa", s.jasa}},
                  true, s.query);
    EXPECT_EQ(int_at(found, "total"), s.transactions) << s.query;
    EXPECT_EQ(at(found, "items").as_array().size(), static_cast<std::size_t>(s.transactions));
  }
  auto second = today("/reports/sales", "&page=2&limit=1");
  EXPECT_EQ(at(second, "items").as_array().size(), 1u);
  EXPECT_EQ(int_at(second, "total"), 2);
  EXPECT_EQ(int_at(at(second, "summary"), "transactions"), 2);
}

TEST_F(ShopReports, Tax) {
  auto reply = today("/reports/tax");
  // The 1 kg of Gula returned today gave back 1523 of the cash sale's tax on 13846.
  expect_fields(at(reply, "summary"), {{"tax_total", 12650.0 - 1523.0},
                                       {"taxable_total", 115000.0 - 13846.0},
                                       {"tax_returned", 1523.0},
                                       {"taxable_returned", 13846.0},
                                       {"transaction_count", 2},
                                       {"tax_rate", 11.0},
                                       {"tax_enabled", true}});
  expect_fields(item_where(reply, "id", shop().ids().sale_cash), {{"id", kAnyText},
                                                                  {"invoice_no", kAnyText},
                                                                  {"created_at", kAnyText},
                                                                  {"customer_name", nullptr},
                                                                  {"subtotal", 65000.0},
                                                                  {"discount", 5000.0},
                                                                  {"taxable_base", 60000.0},
                                                                  {"tax_amount", 6600.0},
                                                                  {"total", 66600.0}});
  // Yesterday had no sale: zeros beside the settings as they are now.
  expect_fields(at(on("/reports/tax", shop().yesterday), "summary"), {{"tax_total", 0.0},
                                                                      {"taxable_total", 0.0},
                                                                      {"tax_returned", 0.0},
                                                                      {"taxable_returned", 0.0},
                                                                      {"transaction_count", 0},
                                                                      {"tax_rate", 11.0},
                                                                      {"tax_enabled", true}});
}

TEST_F(ShopReports, SalesByPaymentMethod) {
  auto reply = today("/reports/sales-by-payment-method");
  const auto& methods = at(reply, "by_method").as_array();
  ASSERT_EQ(methods.size(), 2u);
  // Largest revenue first.
  expect_fields(methods[0], {{"payment_method", "tunai"},
                             {"payment_method_name", "Tunai"},
                             {"transaction_count", 1},
                             {"revenue", 66600.0}});
  expect_fields(methods[1], {{"payment_method", "kredit"},
                             {"payment_method_name", "Kredit"},
                             {"transaction_count", 1},
                             {"revenue", 61050.0}});
  expect_fields(at(reply, "summary"), {{"revenue", 127650.0}, {"transactions", 2}});
  EXPECT_TRUE(at(reply, "payment_method_filter").is_null());
  expect_fields(item_where(reply, "id", shop().ids().sale_credit),
                {{"id", kAnyText},
                 {"invoice_no", kAnyText},
                 {"created_at", kAnyText},
                 {"customer_name", "Bu Sari"},
                 {"payment_method", "kredit"},
                 {"payment_method_name", "Kredit"},
                 {"payment_status", "partial"},
                 {"total", 61050.0}});

  struct Filter {
    std::string query;
    Value echoed;
    std::int64_t count;
    double revenue;
  };
  for (const Filter& f :
       std::vector<Filter>{{"&payment_method=kredit", "kredit", 1, 61050},
                           {"&payment_method=", nullptr, 2, 127650},
                           {"&payment_method=%20kredit", " kredit", 0, 0},
                           {"&payment_method=KREDIT", "KREDIT", 0, 0},
                           {"&payment_method=tunai&search=sari", "tunai", 0, 0}}) {
    auto filtered = today("/reports/sales-by-payment-method", f.query);
    EXPECT_EQ(at(filtered, "payment_method_filter"), f.echoed) << f.query;
    EXPECT_EQ(int_at(filtered, "total"), f.count) << f.query;
    expect_fields(at(filtered, "summary"), {{"revenue", f.revenue}, {"transactions", f.count}},
                  true, f.query);
  }
  // A switched-off method keeps its name.
  shop().db().exec("UPDATE payment_methods SET is_active = 0 WHERE id = 'tunai'");
  auto inactive = today("/reports/sales-by-payment-method");
  shop().db().exec("UPDATE payment_methods SET is_active = 1 WHERE id = 'tunai'");
  EXPECT_EQ(kvtest::str(at(inactive, "by_method").as_array()[0], "payment_method_name"), "Tunai");
}

TEST_F(ShopReports, Profit) {
  auto reply = today("/reports/profit");
  // The cash sale's 5000 off the receipt was never received: revenue is net of it. Its 1 kg
  // of Gula came back at its share of the receipt (15000 of 65000 of 66600: 15369), 1523 of it
  // tax, so 13846 of revenue.
  expect_fields(at(reply, "summary"), {{"revenue_barang", 100000.0},
                                       {"revenue_jasa", 20000.0},
                                       {"gross_revenue", 120000.0},
                                       {"sale_discount", 5000.0},
                                       {"return_total", 13846.0},
                                       {"net_revenue", 101154.0},
                                       {"cogs", 78000.0},
                                       {"cogs_return", 10000.0},
                                       {"net_cogs", 68000.0},
                                       {"gross_profit", 33154.0},
                                       {"margin_pct", 33154.0 / 101154.0 * 100},
                                       {"expense_total", 64000.0},
                                       {"adjustment_loss", 10000.0},
                                       {"adjustment_gain", 8000.0},
                                       {"net_profit", -22846.0},
                                       {"net_margin_pct", -22846.0 / 101154.0 * 100},
                                       // The goods' rows over every page: what their TOTAL adds.
                                       {"rows_qty_sold", 15.0},
                                       {"rows_revenue", 100000.0},
                                       {"rows_cogs", 78000.0},
                                       {"rows_profit", 22000.0},
                                       // What the Gula returned gave back, net of its tax.
                                       {"rows_return_total", 13846.0}});
  EXPECT_EQ(int_at(reply, "total"), 2);
  const auto& items = at(reply, "items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // Largest revenue first; services are not rows.
  expect_fields(items[0], {{"product_id", shop().ids().kopi},
                           {"product_name", "Kopi"},
                           {"qty_sold", 12.0},
                           {"revenue", 55000.0},
                           {"cogs", 48000.0},
                           {"profit", 7000.0},
                           {"margin_pct", 7000.0 / 55000.0 * 100}});
  expect_fields(items[1],
                {{"product_name", "Gula"},
                 {"qty_sold", 3.0},
                 {"revenue", 45000.0},
                 {"cogs", 30000.0},
                 {"profit", 15000.0},
                 {"margin_pct", 15000.0 / 45000.0 * 100}},
                false);
  // The search narrows the rows and their sums only; the rows' sums take every page.
  auto searched = today("/reports/profit", "&search=gul&limit=1&page=2");
  EXPECT_EQ(int_at(searched, "total"), 1);
  EXPECT_EQ(real_at(at(searched, "summary"), "net_profit"), -22846.0);
  expect_fields(at(searched, "summary"),
                {{"rows_qty_sold", 3.0},
                 {"rows_revenue", 45000.0},
                 {"rows_cogs", 30000.0},
                 {"rows_profit", 15000.0},
                 {"rows_return_total", 13846.0}},
                false);
  // A search that finds no returned good: its box of returns holds none, the shop's stay.
  auto coffee = today("/reports/profit", "&search=kop");
  expect_fields(at(coffee, "summary"),
                {{"rows_revenue", 55000.0}, {"rows_return_total", 0.0}, {"return_total", 13846.0}},
                false);
}

TEST_F(ShopReports, CostOfGoodsSold) {
  auto reply = today("/reports/cogs");
  expect_fields(
      at(reply, "summary"),
      {{"cogs", 78000.0}, {"cogs_return", 10000.0}, {"net_cogs", 68000.0}, {"line_count", 2}});
  // The dus line costs its 12 pieces; its cost per sold unit is per dus.
  expect_fields(item_where(reply, "product_name", "Kopi"), {{"id", kAnyText},
                                                            {"sale_id", shop().ids().sale_credit},
                                                            {"invoice_no", kAnyText},
                                                            {"created_at", kAnyText},
                                                            {"product_name", "Kopi"},
                                                            {"unit_name", "dus"},
                                                            {"qty", 1.0},
                                                            {"revenue", 55000.0},
                                                            {"cogs", 48000.0},
                                                            {"unit_cogs", 48000.0}});
  expect_fields(item_where(reply, "product_name", "Gula"),
                {{"qty", 3.0}, {"cogs", 30000.0}, {"unit_cogs", 10000.0}}, false);
  auto searched = today("/reports/cogs", "&search=kopi");
  EXPECT_EQ(int_at(searched, "total"), 1);
  expect_fields(
      at(searched, "summary"),
      {{"cogs", 78000.0}, {"cogs_return", 10000.0}, {"net_cogs", 68000.0}, {"line_count", 1}});
}

TEST_F(ShopReports, Dashboard) {
  // The credit sale is due today and the credit purchase was due yesterday; Garam sits at its
  // minimum and Teh has no stock under a minimum of 3 (Lada has no minimum).
  // Goods and services are the day's line subtotals, the figures the sales report shows for the
  // day: before the cash sale's 5000 off and both sales' tax, so they need not add up to it.
  auto dashboard = shop().report("/reports/dashboard");
  expect_fields(dashboard, {{"sales_today", 127650.0},
                            {"transactions_today", 2},
                            {"sales_barang_today", 45000.0 + 55000.0},
                            {"sales_jasa_today", 20000.0},
                            {"receivables_due", 1},
                            {"payables_due", 1},
                            {"low_stock_count", 2}});
  auto sales = at(today("/reports/sales"), "summary");
  EXPECT_EQ(real_at(dashboard, "sales_barang_today"), real_at(sales, "revenue_barang"));
  EXPECT_EQ(real_at(dashboard, "sales_jasa_today"), real_at(sales, "revenue_jasa"));
}

TEST_F(ShopReports, Stock) {
  auto reply = shop().report("/reports/stock");
  // Lada has neither stock nor minimum: out of stock, yet no low-stock alert.
  expect_fields(at(reply, "summary"), {{"product_count", 5},
                                       {"low_stock_count", 1},
                                       {"out_of_stock_count", 2},
                                       {"low_stock_alert_count", 2}});
  const auto& items = at(reply, "items").as_array();
  ASSERT_EQ(items.size(), 5u);
  // By name; at the minimum is low, no stock is out whatever the minimum, no minimum reads 0.
  const std::vector<std::tuple<std::string, double, double, std::string>> rows = {
      {"Garam", 2, 2, "menipis"},
      {"Gula", 12, 5, "cukup"},
      {"Kopi", 13, 0, "cukup"},
      {"Lada", 0, 0, "habis"},
      {"Teh", 0, 3, "habis"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [name, stock, minimum, status] = rows[i];
    expect_fields(items[i],
                  {{"id", kAnyText},
                   {"name", name},
                   {"sku", name == "Kopi" ? Value("KP-1") : Value()},
                   {"category_name", nullptr},
                   {"stock_base", stock},
                   {"min_stock_base", minimum},
                   {"status", status}},
                  true, name);
  }
  auto low = shop().report("/reports/stock?low_stock_only=true");
  EXPECT_EQ(int_at(low, "total"), 2);
  EXPECT_EQ(kvtest::str(at(low, "items").as_array()[0], "name"), "Garam");
  EXPECT_EQ(kvtest::str(at(low, "items").as_array()[1], "name"), "Teh");
  auto by_code = shop().report("/reports/stock?search=kp-");
  EXPECT_EQ(int_at(by_code, "total"), 1);
  EXPECT_EQ(int_at(at(by_code, "summary"), "product_count"), 5);
}

// awal + masuk = tersedia and tersedia - keluar = akhir, for the quantities and the values.
void expect_balanced(const Value& reply) {
  for (const auto& row : at(reply, "items").as_array()) {
    std::string name = kvtest::str(row, "name");
    EXPECT_DOUBLE_EQ(real_at(row, "stok_awal") + real_at(row, "masuk"),
                     real_at(row, "produk_tersedia"))
        << name;
    EXPECT_DOUBLE_EQ(real_at(row, "produk_tersedia") - real_at(row, "keluar"),
                     real_at(row, "stok_akhir"))
        << name;
    EXPECT_DOUBLE_EQ(real_at(row, "nilai_stok_awal") + real_at(row, "nilai_stok_masuk"),
                     real_at(row, "nilai_produk_tersedia"))
        << name;
    EXPECT_DOUBLE_EQ(real_at(row, "nilai_produk_tersedia") - real_at(row, "nilai_stok_keluar"),
                     real_at(row, "nilai_stok_akhir"))
        << name;
  }
}

struct MovementRow {
  std::string name;
  double awal, masuk, keluar, akhir, nilai_awal, nilai_masuk, nilai_keluar, nilai_akhir;
};

void expect_movements(const Value& reply, const std::vector<MovementRow>& rows,
                      const std::string& what) {
  SCOPED_TRACE(what);
  const auto& items = at(reply, "items").as_array();
  ASSERT_EQ(items.size(), rows.size()) << kv::json::dump(reply);
  double sums[8] = {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MovementRow& r = rows[i];
    expect_fields(items[i],
                  {{"id", kAnyText},
                   {"sku", r.name == "Kopi" ? Value("KP-1") : Value()},
                   {"name", r.name},
                   {"unit_name", r.name == "Gula" ? "kg" : "pcs"},
                   {"stok_awal", r.awal},
                   {"masuk", r.masuk},
                   {"produk_tersedia", r.awal + r.masuk},
                   {"keluar", r.keluar},
                   {"stok_akhir", r.akhir},
                   {"nilai_stok_awal", r.nilai_awal},
                   {"nilai_stok_masuk", r.nilai_masuk},
                   {"nilai_produk_tersedia", r.nilai_awal + r.nilai_masuk},
                   {"nilai_stok_keluar", r.nilai_keluar},
                   {"nilai_stok_akhir", r.nilai_akhir}},
                  true, r.name);
    double row[8] = {r.masuk,        r.keluar,      r.akhir,
                     r.nilai_awal,   r.nilai_masuk, r.nilai_awal + r.nilai_masuk,
                     r.nilai_keluar, r.nilai_akhir};
    for (int k = 0; k < 8; ++k) sums[k] += row[k];
  }
  expect_fields(at(reply, "summary"), {{"product_count", static_cast<std::int64_t>(rows.size())},
                                       {"total_masuk", sums[0]},
                                       {"total_keluar", sums[1]},
                                       {"total_stok_akhir", sums[2]},
                                       {"total_nilai_stok_awal", sums[3]},
                                       {"total_nilai_stok_masuk", sums[4]},
                                       {"total_nilai_produk_tersedia", sums[5]},
                                       {"total_nilai_stok_keluar", sums[6]},
                                       {"total_nilai_stok_akhir", sums[7]}});
  EXPECT_EQ(int_at(reply, "total"), static_cast<std::int64_t>(rows.size()));
  expect_balanced(reply);
}

TEST_F(ShopReports, StockMovements) {
  // Today: yesterday's stock opens the day, valued back from the layers now over today's
  // flows; the corrections and the usage count in the values as in the quantities.
  expect_movements(today("/reports/stock-movements"),
                   {{"Garam", 0, 3, 1, 2, 0, 6000, 2000, 4000},
                    {"Gula", 10, 6, 4, 12, 100000, 65000, 40000, 125000},
                    {"Kopi", 24, 2, 13, 13, 96000, 8000, 52000, 52000}},
                   "today");
  // Yesterday: the closing value is worked back from the layers over today's flows and belongs
  // to the closing quantity (10 kg at 10000, 24 pcs at 4000); Garam came after and is absent.
  expect_movements(
      on("/reports/stock-movements", shop().yesterday),
      {{"Gula", 0, 10, 0, 10, 0, 100000, 0, 100000}, {"Kopi", 0, 24, 0, 24, 0, 96000, 0, 96000}},
      "yesterday");
  // Tomorrow: nothing moves; what is held opens and closes the day at its value now.
  expect_movements(on("/reports/stock-movements", shop().tomorrow),
                   {{"Garam", 2, 0, 0, 2, 4000, 0, 0, 4000},
                    {"Gula", 12, 0, 0, 12, 125000, 0, 0, 125000},
                    {"Kopi", 13, 0, 0, 13, 52000, 0, 0, 52000}},
                   "tomorrow");
  // A search lists every active good it matches, moved or not; Teh shows zeros.
  auto teh = today("/reports/stock-movements", "&search=teh");
  expect_movements(teh, {{"Teh", 0, 0, 0, 0, 0, 0, 0, 0}}, "search");
}

TEST_F(ShopReports, StockAdjustments) {
  auto reply = today("/reports/stock-adjustments");
  expect_fields(at(reply, "summary"), {{"adjustment_count", 2},
                                       {"total_loss", 10000.0},
                                       {"total_gain", 8000.0},
                                       {"net_impact", -2000.0}});
  expect_fields(item_where(reply, "product_name", "Gula"), {{"id", kAnyText},
                                                            {"product_id", shop().ids().gula},
                                                            {"product_name", "Gula"},
                                                            {"sku", nullptr},
                                                            {"base_unit_name", "kg"},
                                                            {"qty_before", 12.0},
                                                            {"qty_after", 11.0},
                                                            {"qty_delta", -1.0},
                                                            {"reason", "rusak"},
                                                            {"reason_label", "Rusak"},
                                                            {"note", "Basah"},
                                                            {"total_cost", 10000.0},
                                                            {"impact", "Kerugian"},
                                                            {"expense_id", kAnyText},
                                                            {"created_at", kAnyText},
                                                            {"created_by_name", "Administrator"}});
  expect_fields(item_where(reply, "product_name", "Kopi"),
                {{"qty_delta", 2.0},
                 {"reason_label", "Opname"},
                 {"impact", "Pendapatan"},
                 {"expense_id", nullptr},
                 {"note", nullptr}},
                false);
  auto searched = today("/reports/stock-adjustments", "&search=KP");
  EXPECT_EQ(int_at(searched, "total"), 1);
  expect_fields(at(searched, "summary"), {{"adjustment_count", 1},
                                          {"total_loss", 0.0},
                                          {"total_gain", 8000.0},
                                          {"net_impact", 8000.0}});
}

TEST_F(ShopReports, Expenses) {
  auto reply = today("/reports/expenses");
  expect_fields(at(reply, "summary"), {{"expense_total", 64000.0}, {"expense_count", 3}});
  const auto& by_category = at(reply, "by_category").as_array();
  ASSERT_EQ(by_category.size(), 3u);
  expect_fields(by_category[0], {{"category_name", "Listrik & Air"}, {"total", 50000.0}});
  expect_fields(by_category[1], {{"category_name", "Selisih Persediaan"}, {"total", 10000.0}});
  expect_fields(by_category[2], {{"category_name", "Pemakaian Barang"}, {"total", 4000.0}});
  expect_fields(item_where(reply, "category_name", "Pemakaian Barang"),
                {{"id", kAnyText},
                 {"category_name", "Pemakaian Barang"},
                 {"amount", 4000.0},
                 {"expense_date", shop().today},
                 {"payment_method", "internal"},
                 {"note", kAnyText}});
  expect_fields(item_where(reply, "category_name", "Listrik & Air"),
                {{"amount", 50000.0}, {"payment_method", "tunai"}, {"note", "PLN"}}, false);
  // The search (here a note) narrows the list and sums, never the category totals.
  auto searched = today("/reports/expenses", "&search=pln");
  expect_fields(at(searched, "summary"), {{"expense_total", 50000.0}, {"expense_count", 1}});
  EXPECT_EQ(at(searched, "by_category").as_array().size(), 3u);
  auto yesterday = on("/reports/expenses", shop().yesterday);
  expect_fields(at(yesterday, "summary"), {{"expense_total", 25000.0}, {"expense_count", 1}});
  expect_fields(at(yesterday, "items").as_array().at(0), {{"note", nullptr}}, false);
}

TEST_F(ShopReports, Purchases) {
  auto reply = today("/reports/purchases");
  expect_fields(at(reply, "summary"), {{"purchase_total", 61000.0}, {"purchase_count", 1}});
  expect_fields(item_where(reply, "id", shop().ids().purchase_credit),
                {{"id", kAnyText},
                 {"invoice_no", kAnyText},
                 {"supplier_name", "CV Kredit Jaya"},
                 {"total", 61000.0},
                 {"payment_method", "kredit"},
                 {"payment_status", "partial"},
                 {"created_at", kAnyText}});
  const std::string both = "/reports/purchases?date_from=" + shop().yesterday;
  expect_fields(at(shop().report(both), "summary"),
                {{"purchase_total", 257000.0}, {"purchase_count", 2}});
  auto sumber = shop().report(both + "&search=sumber");
  expect_fields(at(sumber, "summary"), {{"purchase_total", 196000.0}, {"purchase_count", 1}});
  EXPECT_EQ(int_at(sumber, "total"), 1);
}

TEST_F(ShopReports, ReceivablesAndPayables) {
  auto receivables = today("/reports/receivables");
  expect_fields(at(receivables, "summary"), {{"total_amount", 61050.0},
                                             {"total_paid", 31050.0},
                                             {"total_remaining", 30000.0},
                                             {"receivable_count", 1}});
  // Due today is not overdue yet.
  expect_fields(at(receivables, "items").as_array().at(0), {{"id", kAnyText},
                                                            {"invoice_no", kAnyText},
                                                            {"customer_name", "Bu Sari"},
                                                            {"amount", 61050.0},
                                                            {"paid_amount", 31050.0},
                                                            {"remaining", 30000.0},
                                                            {"due_date", shop().today},
                                                            {"status", "partial"},
                                                            {"created_at", kAnyText}});
  auto payables = today("/reports/payables");
  expect_fields(at(payables, "summary"), {{"total_amount", 59000.0},
                                          {"total_paid", 30000.0},
                                          {"total_remaining", 29000.0},
                                          {"payable_count", 1}});
  expect_fields(at(payables, "items").as_array().at(0), {{"id", kAnyText},
                                                         {"invoice_no", kAnyText},
                                                         {"supplier_name", "CV Kredit Jaya"},
                                                         {"amount", 59000.0},
                                                         {"paid_amount", 30000.0},
                                                         {"remaining", 29000.0},
                                                         {"due_date", shop().yesterday},
                                                         {"status", "overdue"},
                                                         {"created_at", kAnyText}});
  EXPECT_EQ(int_at(today("/reports/payables", "&search=sumber"), "total"), 0);
}

// Every list report over the two days: a page past the end keeps total and summary, a page of
// one holds one row, a search of blanks is no search.
TEST_F(ShopReports, PagingAndBlankSearchOnEveryListReport) {
  for (const auto& route : kv::reports::report_routes()) {
    if (route.query == kv::reports::QueryRecord::none) continue;
    const std::string path = std::string(route.path) + "?date_from=" + shop().yesterday;
    SCOPED_TRACE(path);
    auto all = shop().report(path);
    std::int64_t total = int_at(all, "total");
    EXPECT_GT(total, 0);
    EXPECT_EQ(static_cast<std::int64_t>(at(all, "items").as_array().size()), total);
    auto past = shop().report(path + "&page=99&limit=10");
    EXPECT_TRUE(at(past, "items").as_array().empty());
    EXPECT_EQ(int_at(past, "total"), total);
    EXPECT_EQ(at(past, "summary"), at(all, "summary"));
    auto one = shop().report(path + "&page=2&limit=1");
    EXPECT_EQ(at(one, "items").as_array().size(), total > 1 ? 1u : 0u);
    auto blank = shop().report(path + "&search=%20%09");
    EXPECT_EQ(blank, all);
  }
}

TEST_F(ShopReports, Returns) {
  // A cash sale's return refunded in cash: all of it left the drawer.
  auto sale_returns = today("/reports/sale-returns");
  expect_fields(at(sale_returns, "summary"), {{"refund_total", 15369.0},
                                              {"return_count", 1},
                                              {"cash_refund_total", 15369.0},
                                              {"tax_total", 1523.0}});
  expect_fields(at(sale_returns, "items").as_array().at(0), {{"id", kAnyText},
                                                             {"return_no", kAnyText},
                                                             {"sale_invoice_no", kAnyText},
                                                             {"customer_name", nullptr},
                                                             {"total", 15369.0},
                                                             {"refund_method", "tunai"},
                                                             {"created_at", kAnyText},
                                                             {"item_count", 1},
                                                             {"cash_refund", 15369.0},
                                                             {"tax_amount", 1523.0}});
  auto purchase_returns = today("/reports/purchase-returns");
  expect_fields(at(purchase_returns, "summary"),
                {{"return_total", 2000.0}, {"return_count", 1}, {"cash_refund_total", 0.0}});
  expect_fields(at(purchase_returns, "items").as_array().at(0),
                {{"id", kAnyText},
                 {"return_no", kAnyText},
                 {"purchase_invoice_no", kAnyText},
                 {"supplier_name", "CV Kredit Jaya"},
                 {"total", 2000.0},
                 {"created_at", kAnyText},
                 {"item_count", 1},
                 {"cash_refund", 0.0}});
  // "RT-" finds every return; a party finds its own.
  EXPECT_EQ(int_at(today("/reports/sale-returns", "&search=RT-"), "total"), 1);
  EXPECT_EQ(int_at(today("/reports/purchase-returns", "&search=kredit%20jaya"), "total"), 1);
  EXPECT_EQ(int_at(today("/reports/sale-returns", "&search=sari"), "total"), 0);
  // A return leaves the total of the document it returns whole.
  EXPECT_EQ(real_at(at(today("/reports/purchases"), "summary"), "purchase_total"), 61000.0);
}

TEST_F(ShopReports, Payments) {
  auto received = today("/reports/receivable-payments");
  expect_fields(at(received, "summary"), {{"payment_total", 20000.0}, {"payment_count", 1}});
  expect_fields(at(received, "items").as_array().at(0), {{"id", kAnyText},
                                                         {"amount", 20000.0},
                                                         {"payment_method", "tunai"},
                                                         {"paid_at", kAnyText},
                                                         {"note", "Cicilan 1"},
                                                         {"sale_invoice_no", kAnyText},
                                                         {"customer_name", "Bu Sari"}});
  EXPECT_EQ(int_at(today("/reports/receivable-payments", "&search=cicilan"), "total"), 1);
  EXPECT_EQ(int_at(today("/reports/receivable-payments", "&search=sumber"), "total"), 0);
  // A payment dated yesterday is kept at noon and falls on yesterday.
  EXPECT_EQ(int_at(today("/reports/payable-payments"), "total"), 0);
  auto paid = on("/reports/payable-payments", shop().yesterday);
  expect_fields(at(paid, "summary"), {{"payment_total", 30000.0}, {"payment_count", 1}});
  expect_fields(at(paid, "items").as_array().at(0), {{"id", kAnyText},
                                                     {"amount", 30000.0},
                                                     {"payment_method", "transfer"},
                                                     {"paid_at", shop().yesterday},
                                                     {"note", nullptr},
                                                     {"purchase_invoice_no", kAnyText},
                                                     {"supplier_name", "CV Kredit Jaya"}});
}

}  // namespace
