// Reports read while tills sell and purchases are recorded: each answer agrees with itself,
// since its statements see one moment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "reports/shop.hpp"
#include "support/trade.hpp"

namespace {

using kv::json::Value;
using kvtest::at;
using kvtest::int_at;
using kvtest::real_at;

// Runs `write` from two threads `rounds` times each while `check` runs until they are done;
// answers how many checks ran.
template <class Write, class Check>
int while_writing(int rounds, Write write, Check check) {
  // Set by the stopper thread and read by the calling thread's loop, hence atomic.
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // The lambda captures by reference, so both threads call the same `write` object at once and
    // it must bear that. The references stay valid because this function does not return before
    // the writers are joined.
    writers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) write();
    });
  }
  // Joining happens on a thread of its own so that the calling thread is free to keep checking;
  // `done` turns true only after both writers have finished.
  std::thread stopper([&] {
    for (auto& t : writers) t.join();
    done = true;
  });
  int checks = 0;
  while (!done) {
    check();
    ++checks;
  }
  // Once the stopper is joined no write is running, so the check after it sees the final state. It
  // also makes sure of one check when the writers finish before the loop starts.
  stopper.join();
  check();
  return checks + 1;
}

// One shop serves the whole suite, and what a test writes stays for the next. The sales test
// counts sales and the other one records purchases, so neither upsets the other's figures.
class ReportConcurrency : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shop_ = new kvtest::ReportShop;
    // Without tax, a sale of one hour at 20000 is paid exactly by the 20000 in the request.
    shop_->ok_put("/settings", R"({"tax_enabled": false})");
  }
  static void TearDownTestSuite() { delete shop_; }
  // `extra` is appended as it is, so it has to start with "&".
  static std::string today(const std::string& route, const std::string& extra = "") {
    return route + "?date_from=" + shop_->today + "&date_to=" + shop_->today + extra;
  }
  static inline kvtest::ReportShop* shop_ = nullptr;
};

TEST_F(ReportConcurrency, SalesReportAndDashboardWhileTillsSell) {
  // Each new sale is one hour of Servis at 20000, untaxed: the shop's two sales of 127650
  // (goods 100000, services 20000) plus 20000 a sale.
  const std::string body = R"({"items": [{"product_id": ")" + shop_->ids().servis +
                           R"(", "qty": 1}], "payment_method": "tunai", "paid_amount": 20000})";
  auto sell = [&] {
    auto res = shop_->server().post("/sales", body, shop_->owner());
    EXPECT_EQ(res.status, 200) << res.body;
  };
  auto check = [&] {
    // The page must hold the whole day for the size check below. The test ends at 82 sales, under
    // the limit of 100; 50 rounds would make 102 and break it.
    auto sales = shop_->report(today("/reports/sales", "&limit=100"));
    const auto& summary = at(sales, "summary");
    // How many sales are in at this moment is unknown, so the count is taken from the reply and
    // the other figures are derived from it. With n = 5 the revenue is 127650 + 3 x 20000 =
    // 187650.
    std::int64_t n = int_at(summary, "transactions");
    EXPECT_EQ(int_at(sales, "total"), n);
    // The page (every sale of the day) is the one the summary counted.
    EXPECT_EQ(static_cast<std::int64_t>(at(sales, "items").as_array().size()), n);
    EXPECT_EQ(real_at(summary, "revenue"), 127650.0 + 20000.0 * (n - 2));
    // The shop's own two sales already hold one 20000 of services, hence n - 1: with n = 5 that is
    // 80000.
    EXPECT_EQ(real_at(summary, "revenue_jasa"), 20000.0 * (n - 1));
    EXPECT_EQ(real_at(summary, "revenue_barang"), 100000.0);
    // A separate request may see later sales than the report above, so it gets its own count and
    // is compared only with itself.
    auto dashboard = shop_->report("/reports/dashboard");
    std::int64_t d = int_at(dashboard, "transactions_today");
    EXPECT_EQ(real_at(dashboard, "sales_today"), 127650.0 + 20000.0 * (d - 2));
    // Line subtotals, as the sales report's.
    EXPECT_EQ(real_at(dashboard, "sales_jasa_today"), 20000.0 * (d - 1));
    EXPECT_EQ(real_at(dashboard, "sales_barang_today"), 100000.0);
  };
  EXPECT_GT(while_writing(40, sell, check), 1);
  // The shop's 2 sales plus 2 threads x 40 rounds.
  EXPECT_EQ(int_at(at(shop_->report(today("/reports/sales")), "summary"), "transactions"), 82);
}

TEST_F(ReportConcurrency, PurchasesAndStockMovementsWhilePurchasesAreRecorded) {
  const std::string body =
      R"({"supplier_id": ")" + shop_->ids().supplier_cash + R"(", "items": [{"product_id": ")" +
      shop_->ids().garam + R"(", "unit_id": ")" + shop_->unit_id(shop_->ids().garam, "pcs") +
      R"(", "qty": 1, "unit_cost": 2000}], "payment_method": "tunai", "paid_amount": 2000})";
  auto buy = [&] {
    auto res = shop_->server().post("/purchases", body, shop_->owner());
    EXPECT_EQ(res.status, 200) << res.body;
  };
  // Adds up the rows of the page returned, which matches a summary only when the page holds every
  // row.
  auto sum_of = [](const Value& reply, const std::string& key) {
    double sum = 0;
    for (const auto& item : at(reply, "items").as_array()) sum += real_at(item, key);
    return sum;
  };
  auto check = [&] {
    auto purchases = shop_->report(today("/reports/purchases", "&limit=100"));
    const auto& summary = at(purchases, "summary");
    std::int64_t n = int_at(summary, "purchase_count");
    EXPECT_EQ(int_at(purchases, "total"), n);
    EXPECT_EQ(static_cast<std::int64_t>(at(purchases, "items").as_array().size()), n);
    EXPECT_EQ(sum_of(purchases, "total"), real_at(summary, "purchase_total"));
    // The day starts with one purchase of 61000; with n = 4 the total is 61000 + 3 x 2000 = 67000.
    // Changing the cost in the request body means changing this and the Garam checks below.
    EXPECT_EQ(real_at(summary, "purchase_total"), 61000.0 + 2000.0 * (n - 1));

    // This reply is checked against its own totals and not against the purchases reply, since more
    // purchases may be recorded between the two requests.
    auto moves = shop_->report(today("/reports/stock-movements", "&limit=100"));
    const auto& totals = at(moves, "summary");
    EXPECT_EQ(int_at(moves, "total"), int_at(totals, "product_count"));
    EXPECT_EQ(static_cast<std::int64_t>(at(moves, "items").as_array().size()),
              int_at(moves, "total"));
    for (const auto& [row_key, sum_key] : std::vector<std::pair<std::string, std::string>>{
             {"masuk", "total_masuk"},
             {"keluar", "total_keluar"},
             {"stok_akhir", "total_stok_akhir"},
             {"nilai_stok_awal", "total_nilai_stok_awal"},
             {"nilai_stok_masuk", "total_nilai_stok_masuk"},
             {"nilai_produk_tersedia", "total_nilai_produk_tersedia"},
             {"nilai_stok_keluar", "total_nilai_stok_keluar"},
             {"nilai_stok_akhir", "total_nilai_stok_akhir"}}) {
      // Both sides are floating point sums that may be added up in a different order, so a
      // difference in the last bits is allowed.
      EXPECT_DOUBLE_EQ(sum_of(moves, row_key), real_at(totals, sum_key)) << sum_key;
    }
    // Garam's quantity and value in come from the same purchases: 2000 a piece.
    const auto& garam = kvtest::item_where(moves, "name", "Garam");
    EXPECT_EQ(real_at(garam, "nilai_stok_masuk"), 2000.0 * real_at(garam, "masuk"));
    EXPECT_EQ(real_at(garam, "nilai_stok_akhir"), 2000.0 * real_at(garam, "stok_akhir"));
  };
  EXPECT_GT(while_writing(20, buy, check), 1);
}

}  // namespace
