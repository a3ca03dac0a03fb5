// Several tills at once: the database serialises the documents, and no unit is sold twice.
#include <algorithm>
#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace salestest {
namespace {

using Concurrency = SalesTest;

// Runs `work(client)` on `clients` threads at once.
template <class Work>
void at_once(int clients, Work work) {
  // Counts the threads that have started; each one waits until the count reaches `clients`, so
  // none begins its work while others are still being created.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // `c` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, c] {
      ++ready;
      while (ready.load() < clients) std::this_thread::yield();
      work(c);
    });
  }
  // Joining here keeps the caller's locals, which `work` uses by reference, alive until the last
  // thread is done, and lets the caller read the results without a lock.
  for (auto& t : threads) t.join();
}

TEST_F(Concurrency, EightTillsSellTheLastTenUnits) {
  std::string p = product("Gas 3kg", 20000);
  // The two layers hold 4 + 6 = 10 units at different costs, so the cost total checked at the end
  // shows which layer each unit came from.
  layer(p, 4, 16000, "2024-01-01 08:00:00");
  layer(p, 6, 17000, "2024-01-02 08:00:00");
  std::string service = product("Antar", 2000, "jasa");
  const std::string cart = "[" + line(p, 1) + ", " + line(service, 1) + "]";
  const std::string body =
      "{\"items\": " + cart + ", \"payment_method\": \"tunai\", \"paid_amount\": 50000}";
  token("kasir");

  std::atomic<int> sold{0};
  // One list per till, so the threads append without sharing a vector; they are read only after
  // the join.
  std::vector<std::string> faults[8];
  at_once(8, [&](int client) {
    // Each till sells one unit at a time until the stock refuses.
    for (;;) {
      auto res = server().post("/sales", body, token("kasir"));
      if (res.status == 200) {
        ++sold;
        continue;
      }
      // Refused before the write or by the consumption inside it: the same text either way.
      bool refused = res.status == 400 && res.body == "Stok Gas 3kg tidak cukup: tersisa 0 pcs";
      if (!refused) faults[client].push_back(std::to_string(res.status) + " " + res.body);
      break;
    }
  });
  for (const auto& f : faults) EXPECT_TRUE(f.empty()) << f.front();
  // Each till stops at its first refusal, so a clean run is 10 sales and 8 refusals.
  EXPECT_EQ(sold.load(), 10);
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + p + "'"), 0);
  // A minimum of 0 also rules out a layer drawn below zero, which the product's stock figure alone
  // would not show.
  EXPECT_EQ(
      number("SELECT MIN(qty_remaining) FROM inventory_layers WHERE product_id = '" + p + "'"), 0);
  EXPECT_EQ(number("SELECT COUNT(DISTINCT invoice_no) FROM sales"), 10);
  // 64000 + 102000 = 166000. Taking a fifth unit from the cheaper layer and five from the other
  // would give 165000.
  EXPECT_EQ(number("SELECT SUM(c.subtotal_cost) FROM sale_item_costs c JOIN sale_items i ON "
                   "c.sale_item_id = i.id WHERE i.product_id = '" +
                   p + "'"),
            4 * 16000 + 6 * 17000);
  EXPECT_TRUE(stock_consistent());
}

// The statuses of `clients` requests sent at once, sorted.
template <class Send>
std::vector<int> statuses_at_once(int clients, Send send) {
  // Sized up front so each thread writes its own element and nothing reallocates; sorted
  // afterwards because which client wins is not fixed.
  std::vector<int> out(static_cast<std::size_t>(clients));
  at_once(clients, [&](int c) { out[static_cast<std::size_t>(c)] = send(c).status; });
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Concurrency, ACartIsRestoredOnce) {
  std::string p = product("Roti", 2000, "jasa");
  token("kasir");
  for (int round = 0; round < 5; ++round) {
    auto parked = server().post("/pending-sales", "{\"items\": [" + line(p, 1) + "]}", token());
    ASSERT_EQ(parked.status, 200);
    const std::string path = "/pending-sales/" + parked.json().find("id")->as_string() + "/restore";
    EXPECT_EQ(statuses_at_once(
                  2, [&](int c) { return server().post(path, "", token(c ? "kasir" : "owner")); }),
              (std::vector<int>{200, 404}));
  }
}

TEST_F(Concurrency, ParksAtOnceKeepTheLimit) {
  std::string p = product("Roti", 2000, "jasa");
  const std::string body = "{\"items\": [" + line(p, 1) + "]}";
  // 17 carts are parked one after another, leaving room for three under the limit of 20: of the
  // eight sent at once, three get 200 and five get 400.
  for (int i = 0; i < 17; ++i)
    ASSERT_EQ(server().post("/pending-sales", body, token()).status, 200);
  token("kasir");
  auto statuses = statuses_at_once(8, [&](int c) {
    return server().post("/pending-sales", body, token(c % 2 ? "kasir" : "owner"));
  });
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 400, 400, 400, 400, 400}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM pending_sales"), 20);
}

TEST_F(Concurrency, ASaleIsDeletedOnce) {
  std::string p = product("Gula", 15000);
  layer(p, 10, 10000);
  token("kasir");
  for (int round = 0; round < 5; ++round) {
    // Each round sells 2 of the 10 units, leaving 8. One deletion restores 10, where putting the
    // stock back twice would give 12.
    std::string id = sold("[" + line(p, 2) + "]");
    EXPECT_EQ(
        statuses_at_once(
            2, [&](int c) { return server().del("/sales/" + id, token(c ? "kasir" : "owner")); }),
        (std::vector<int>{200, 404}));
    EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + p + "'"), 10);
  }
  EXPECT_TRUE(stock_consistent());
}

TEST_F(Concurrency, ADoubleClickOpensOneShift) {
  token("kasir");
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(statuses_at_once(
                  2, [&](int) { return server().post("/shifts/open", "{}", token("kasir")); }),
              (std::vector<int>{200, 400}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM shifts WHERE is_open = 1"), 1);
    // Closing the shift lets the next round start with none open; otherwise both of its requests
    // would be refused.
    ASSERT_EQ(server().post("/shifts/close", R"({"closing_balance": 0})", token("kasir")).status,
              200);
  }
}

}  // namespace
}  // namespace salestest
