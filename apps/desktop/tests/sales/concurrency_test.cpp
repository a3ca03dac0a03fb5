// Several tills at once: the database serialises the documents, and no unit is sold twice.
#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace salestest {
namespace {

using Concurrency = SalesTest;

// Runs `work(client)` on `clients` threads at once.
template <class Work>
void at_once(int clients, Work work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ++ready;
      while (ready.load() < clients) std::this_thread::yield();
      work(c);
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(Concurrency, EightTillsSellTheLastTenUnits) {
  std::string p = product("Gas 3kg", 20000);
  layer(p, 4, 16000, "2024-01-01 08:00:00");
  layer(p, 6, 17000, "2024-01-02 08:00:00");
  std::string service = product("Antar", 2000, "jasa");
  const std::string cart = "[" + line(p, 1) + ", " + line(service, 1) + "]";
  const std::string body =
      "{\"items\": " + cart + ", \"payment_method\": \"tunai\", \"paid_amount\": 50000}";
  token("kasir");

  std::atomic<int> sold{0};
  std::vector<std::string> faults[8];
  at_once(8, [&](int client) {
    // Each till sells one unit at a time until the stock refuses.
    for (;;) {
      auto res = server().post("/sales", body, token("kasir"));
      if (res.status == 200) {
        ++sold;
        continue;
      }
      bool refused = res.status == 400 && (res.body == "Stok Gas 3kg tidak cukup" ||
                                           res.body.rfind("Stok layer tidak cukup", 0) == 0);
      if (!refused) faults[client].push_back(std::to_string(res.status) + " " + res.body);
      break;
    }
  });
  for (const auto& f : faults) EXPECT_TRUE(f.empty()) << f.front();
  EXPECT_EQ(sold.load(), 10);
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + p + "'"), 0);
  EXPECT_EQ(
      number("SELECT MIN(qty_remaining) FROM inventory_layers WHERE product_id = '" + p + "'"), 0);
  EXPECT_EQ(number("SELECT COUNT(DISTINCT invoice_no) FROM sales"), 10);
  EXPECT_EQ(number("SELECT SUM(c.subtotal_cost) FROM sale_item_costs c JOIN sale_items i ON "
                   "c.sale_item_id = i.id WHERE i.product_id = '" +
                   p + "'"),
            4 * 16000 + 6 * 17000);
  EXPECT_TRUE(stock_consistent());
}

}  // namespace
}  // namespace salestest
