// The shop's day is the local day of the server PC's zone: documents stored in UTC on both
// sides of local midnight, at a month end and at a year end, land in the local day they were
// made on in every report and list with a date range, a payment's time without a zone is the
// local time, and a payment dated a day alone lands in that day whatever the sign of the zone's
// offset. The dashboard's today and "now" as a bound follow the local clock.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "reports/shop.hpp"
#include "support/auth.hpp"
#include "support/trade.hpp"

namespace {

using kv::json::Value;
using kvtest::at;
using kvtest::int_at;
using kvtest::real_at;
using kvtest::str;

struct Zone {
  const char* name;
  int offset_hours;  // fixed all year
};

void PrintTo(const Zone& zone, std::ostream* out) {
  *out << zone.name;
}

std::string two(unsigned n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", n);
  return buf;
}

std::string day_text(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  return std::to_string(static_cast<int>(ymd.year())) + "-" +
         two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day()));
}

std::chrono::sys_days parse_day(const std::string& day) {
  return std::chrono::sys_days{
      std::chrono::year{std::stoi(day.substr(0, 4))} /
      std::chrono::month{static_cast<unsigned>(std::stoi(day.substr(5, 2)))} /
      std::chrono::day{static_cast<unsigned>(std::stoi(day.substr(8, 2)))}};
}

// A local wall time "YYYY-MM-DD HH:MM:SS" of the zone as the UTC text the database stores.
std::string utc_of(const std::string& local, const Zone& zone) {
  using namespace std::chrono;
  sys_seconds at = parse_day(local.substr(0, 10)) + hours{std::stoi(local.substr(11, 2))} +
                   minutes{std::stoi(local.substr(14, 2))} +
                   seconds{std::stoi(local.substr(17, 2))} - hours{zone.offset_hours};
  auto day = floor<days>(at);
  hh_mm_ss<seconds> time{at - day};
  return day_text(day) + " " + two(static_cast<unsigned>(time.hours().count())) + ":" +
         two(static_cast<unsigned>(time.minutes().count())) + ":" +
         two(static_cast<unsigned>(time.seconds().count()));
}

// The zone's local date now, and `days` from it.
std::string local_day(const Zone& zone, int days = 0) {
  using namespace std::chrono;
  return day_text(floor<std::chrono::days>(system_clock::now() + hours{zone.offset_hours}) +
                  std::chrono::days{days});
}

// One document of each kind per slot, slot k weighing 2^k, so that a sum names the set.
const std::vector<std::string> kSlots = {
    "2024-11-30 23:59:59", "2024-12-01 00:00:00", "2024-12-16 23:59:59", "2024-12-17 00:00:00",
    "2024-12-17 06:30:00", "2024-12-31 23:59:59", "2025-01-01 00:00:00",
};
// Payments dated a day alone, weighing 2^7 on.
const std::vector<std::string> kDays = {"2024-12-16", "2024-12-17", "2024-12-31", "2025-01-01"};

class LocalDays : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override {
    zone_ = GetParam();
    kvtest::make_current_layout(dir_.path(), false);
    kvtest::Db::in(dir_.path()).exec("UPDATE app_settings SET skip_sample_products = 1");
    kvtest::RunOptions options;
    options.set_env = {{"TZ", zone_.name}};
    server_ = std::make_unique<kvtest::Server>(dir_.path(), std::vector<std::string>{}, options);
    db_ = std::make_unique<kvtest::Db>(kvtest::Db::in(dir_.path()));
    owner_ = kvtest::login(*server_);
    build();
  }

  Value ok(const kvtest::Response& res, const std::string& what) const {
    EXPECT_EQ(res.status, 200) << what << " -> " << res.body;
    return res.status == 200 ? res.json() : Value();
  }
  Value post(const std::string& path, const std::string& body) const {
    return ok(server_->post(path, body, owner_), path + " " + body);
  }
  Value get(const std::string& target) const { return ok(server_->get(target, owner_), target); }
  void move(const std::string& table, const std::string& column, const std::string& value,
            const std::string& id_column, const std::string& id) {
    db_->exec("UPDATE " + table + " SET " + column + " = '" + value + "' WHERE " + id_column +
              " = '" + id + "'");
  }

  void build() {
    ok(server_->put("/settings", R"({"tax_enabled": true, "tax_rate": 11})", owner_), "settings");
    const std::string supplier = str(post("/suppliers", R"({"name": "PT Sumber"})"), "id");
    const std::string customer = str(post("/customers", R"({"name": "Bu Sari"})"), "id");
    gula_ = str(post("/products", R"({"name": "Gula", "product_type": "barang",
                 "base_unit_name": "kg", "price_sell": 1000, "price_buy_base": 600})"),
                "id");
    kopi_ = str(post("/products", R"({"name": "Kopi", "product_type": "barang",
                 "base_unit_name": "pcs", "price_sell": 5000, "price_buy_base": 100})"),
                "id");
    const std::string kg =
        db_->scalar("SELECT id FROM product_units WHERE product_id = '" + gula_ + "'").value_or("");
    const std::string stock_purchase = str(
        post("/purchases", R"({"supplier_id": ")" + supplier + R"(", "items": [{"product_id": ")" +
                               gula_ + R"(", "unit_id": ")" + kg +
                               R"(", "qty": 200, "unit_cost": 600}], "payment_method": "tunai",
                                   "paid_amount": 120000})"),
        "id");
    move("purchases", "created_at", "2020-01-01 00:00:00", "id", stock_purchase);

    // The debts whose payments are dated: a credit sale and a credit purchase made long ago,
    // the sale without a due date (30 local days from today).
    due_before_ = local_day(zone_, 30);
    credit_sale_ = str(post("/sales", R"({"customer_id": ")" + customer +
                                          R"(", "items": [{"product_id": ")" + gula_ +
                                          R"(", "qty": 50}], "payment_method": "kredit",
                                          "paid_amount": 0})"),
                       "id");
    due_after_ = local_day(zone_, 30);
    move("sales", "created_at", "2020-01-01 00:00:00", "id", credit_sale_);
    const std::string credit_purchase = str(
        post("/purchases", R"({"supplier_id": ")" + supplier + R"(", "items": [{"product_id": ")" +
                               gula_ + R"(", "unit_id": ")" + kg +
                               R"(", "qty": 50, "unit_cost": 600}], "payment_method": "kredit",
                                   "paid_amount": 0, "due_date": "2099-01-01"})"),
        "id");
    move("purchases", "created_at", "2020-01-01 00:00:00", "id", credit_purchase);
    receivable_ = db_->scalar("SELECT id FROM receivables WHERE sale_id = '" + credit_sale_ + "'")
                      .value_or("");
    payable_ = db_->scalar("SELECT id FROM payables WHERE purchase_id = '" + credit_purchase + "'")
                   .value_or("");

    double kopi_stock = 0;
    for (std::size_t k = 0; k < kSlots.size(); ++k) {
      const int w = 1 << k;
      const std::string at = utc_of(kSlots[k], zone_);
      // w kg of Gula at 1000, 11 % tax: 1000 w + 110 w, its cost 600 w.
      const std::string sale =
          str(post("/sales", R"({"items": [{"product_id": ")" + gula_ + R"(", "qty": )" +
                                 std::to_string(w) + R"(}], "payment_method": "tunai",
                                 "paid_amount": )" +
                                 std::to_string(1110 * w) + "}"),
              "id");
      move("sales", "created_at", at, "id", sale);
      move("stock_movements", "created_at", at, "reference_id", sale);
      // Kopi counted w more than it held.
      kopi_stock += w;
      const std::string adjustment = str(
          post("/stock-adjustments", R"({"product_id": ")" + kopi_ + R"(", "qty_after": )" +
                                         std::to_string(kopi_stock) + R"(, "reason": "opname"})"),
          "id");
      move("stock_adjustments", "created_at", at, "id", adjustment);
      move("stock_movements", "created_at", at, "reference_id", adjustment);
      // A payment's time without a zone is the shop's local time, stored as its UTC moment.
      for (const auto& debt : {"/receivables/" + receivable_, "/payables/" + payable_}) {
        Value paid = post(debt + "/payments", R"({"amount": )" + std::to_string(10 * w) +
                                                  R"(, "payment_method": "tunai", "paid_at": ")" +
                                                  kSlots[k] + R"("})");
        EXPECT_EQ(str(paid, "paid_at"), at) << kSlots[k];
      }
      // An edit sending the stored moment back keeps it.
      const std::string payment =
          db_->scalar("SELECT id FROM receivable_payments ORDER BY rowid DESC LIMIT 1")
              .value_or("");
      EXPECT_EQ(
          str(ok(server_->put("/receivable-payments/" + payment,
                              R"({"amount": )" + std::to_string(10 * w) +
                                  R"(, "payment_method": "tunai", "paid_at": ")" + at + R"("})",
                              owner_),
                 "edit"),
              "paid_at"),
          at);
    }
    for (std::size_t d = 0; d < kDays.size(); ++d) {
      const int w = 1 << (kSlots.size() + d);
      for (const auto& debt : {"/receivables/" + receivable_, "/payables/" + payable_}) {
        post(debt + "/payments", R"({"amount": )" + std::to_string(10 * w) +
                                     R"(, "payment_method": "tunai", "paid_at": ")" + kDays[d] +
                                     R"("})");
      }
    }
  }

  kvtest::TempDir dir_;
  Zone zone_{};
  std::unique_ptr<kvtest::Server> server_;
  std::unique_ptr<kvtest::Db> db_;
  std::string owner_, gula_, kopi_, credit_sale_, receivable_, payable_;
  std::string due_before_, due_after_;
};

TEST_P(LocalDays, DocumentsLandInTheirLocalDay) {
  struct Range {
    const char* from;
    const char* to;
    int slots;  // the slots' weights summed
    int days;   // the dated payments' weights summed
  };
  const std::vector<Range> ranges = {
      {"2024-12-16", "2024-12-16", 0b100, 1 << 7},
      {"2024-12-17", "2024-12-17", 0b11000, 1 << 8},
      {"2024-12-01", "2024-12-31", 0b111110, 0b111 << 7},
      {"2025-01-01", "2025-01-31", 0b1000000, 1 << 10},
      {"2024-11-30", "2024-11-30", 0b1, 0},
      {"2024-12-31", "2025-01-01", 0b1100000, 0b1100 << 7},
      // A bound with a time is its day.
      {"2024-12-17+23:00:00", "2024-12-17T01:00", 0b11000, 1 << 8},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::string(zone_.name) + " " + r.from + " .. " + r.to);
    const std::string range = std::string("?date_from=") + r.from + "&date_to=" + r.to;
    const double w = r.slots;
    const std::int64_t n = std::popcount(static_cast<unsigned>(r.slots));

    auto sales = at(get("/reports/sales" + range), "summary");
    EXPECT_EQ(int_at(sales, "transactions"), n);
    EXPECT_EQ(real_at(sales, "revenue"), 1110 * w);
    EXPECT_EQ(real_at(sales, "revenue_barang"), 1000 * w);
    EXPECT_EQ(int_at(get("/reports/sales-by-payment-method" + range), "total"), n);
    auto tax = at(get("/reports/tax" + range), "summary");
    EXPECT_EQ(int_at(tax, "transaction_count"), n);
    EXPECT_EQ(real_at(tax, "tax_total"), 110 * w);
    auto profit = at(get("/reports/profit" + range), "summary");
    EXPECT_EQ(real_at(profit, "gross_revenue"), 1000 * w);
    EXPECT_EQ(real_at(profit, "cogs"), 600 * w);
    EXPECT_EQ(real_at(profit, "adjustment_gain"), 100 * w);
    EXPECT_EQ(real_at(at(get("/reports/cogs" + range), "summary"), "cogs"), 600 * w);

    auto moves = get("/reports/stock-movements" + range);
    EXPECT_EQ(real_at(kvtest::item_where(moves, "name", "Gula"), "keluar"), w);
    EXPECT_EQ(real_at(kvtest::item_where(moves, "name", "Kopi"), "masuk"), w);
    EXPECT_EQ(int_at(get("/reports/stock-adjustments" + range), "total"), n);
    EXPECT_EQ(int_at(get("/stock-adjustments" + range), "total"), n);

    for (const char* route : {"/reports/receivable-payments", "/reports/payable-payments"}) {
      auto payments = at(get(route + range), "summary");
      EXPECT_EQ(real_at(payments, "payment_total"), 10.0 * (r.slots + r.days)) << route;
      EXPECT_EQ(int_at(payments, "payment_count"), n + std::popcount(static_cast<unsigned>(r.days)))
          << route;
    }
  }
}

TEST_P(LocalDays, DashboardTodayIsTheLocalDay) {
  // A credit sale's default due date is 30 local days on.
  const std::string due =
      db_->scalar("SELECT due_date FROM receivables WHERE sale_id = '" + credit_sale_ + "'")
          .value_or("");
  EXPECT_TRUE(due == due_before_ || due == due_after_) << due;
  // Four sales at the edges of the local today, placed anew should the day turn during a try.
  std::vector<std::string> sales;
  for (int w : {1, 2, 4, 8}) {
    sales.push_back(str(post("/sales", R"({"items": [{"product_id": ")" + gula_ + R"(", "qty": )" +
                                           std::to_string(w) + R"(}], "payment_method": "tunai",
                               "paid_amount": )" +
                                           std::to_string(1110 * w) + "}"),
                        "id"));
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string today = local_day(zone_);
    const std::string stamps[] = {local_day(zone_, -1) + " 23:59:59", today + " 00:00:00",
                                  today + " 23:59:59", local_day(zone_, 1) + " 00:00:00"};
    for (std::size_t i = 0; i < sales.size(); ++i) {
      move("sales", "created_at", utc_of(stamps[i], zone_), "id", sales[i]);
    }
    // Due today counts, due tomorrow does not.
    move("receivables", "due_date", today, "id", receivable_);
    move("payables", "due_date", local_day(zone_, 1), "id", payable_);
    auto dashboard = get("/reports/dashboard");
    auto sales_report = get("/reports/sales");
    auto expenses = get("/expenses");
    if (local_day(zone_) != today) continue;
    EXPECT_EQ(int_at(dashboard, "transactions_today"), 2);
    EXPECT_EQ(real_at(dashboard, "sales_today"), 1110.0 * 6);
    EXPECT_EQ(real_at(dashboard, "sales_barang_today"), 1000.0 * 6);
    EXPECT_EQ(int_at(dashboard, "receivables_due"), 1);
    EXPECT_EQ(int_at(dashboard, "payables_due"), 0);
    // The default range is the local month up to the local today.
    EXPECT_EQ(str(sales_report, "date_from"), today.substr(0, 8) + "01");
    EXPECT_EQ(str(sales_report, "date_to"), today);
    EXPECT_EQ(str(expenses, "date_from"), today.substr(0, 8) + "01");
    EXPECT_EQ(str(expenses, "date_to"), today);
    // "now" as a bound is the local today.
    auto now = get("/reports/sales?date_from=now&date_to=now");
    EXPECT_EQ(str(now, "date_from"), today);
    EXPECT_EQ(int_at(at(now, "summary"), "transactions"), 2);
    EXPECT_EQ(str(get("/expenses?date_from=now&date_to=now"), "date_to"), today);
    break;
  }
  // The expense of a minus correction is dated the local day.
  const std::string before = local_day(zone_);
  post("/stock-adjustments",
       R"({"product_id": ")" + gula_ + R"(", "qty_after": 0, "reason": "hilang"})");
  const std::string expense_day =
      db_->scalar("SELECT expense_date FROM expenses ORDER BY created_at DESC LIMIT 1")
          .value_or("");
  EXPECT_TRUE(expense_day == before || expense_day == local_day(zone_)) << expense_day;
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalDays,
                         ::testing::Values(Zone{"Asia/Jakarta", 7}, Zone{"America/Bogota", -5}),
                         [](const auto& info) {
                           return std::string(info.param.offset_hours > 0 ? "East" : "West");
                         });

}  // namespace
