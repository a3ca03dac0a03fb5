// Several clients returning the same line at once: what is left is checked inside each
// return's own transaction, so no more comes back than was sold.
#include <atomic>
#include <set>
#include <thread>

#include "core/util/number.hpp"
#include "fixture.hpp"

namespace rettest {
namespace {

using kvtest::str;

using ReturnConcurrency = ReturnsTest;

// Ten units are bought and eight sold; five come back first, so three are left for eight requests
// of one unit. Three must succeed and five be refused.
TEST_F(ReturnConcurrency, EightClientsReturnTheLastThreeUnits) {
  buy({{mie.id, 5, 1000}});
  buy({{mie.id, 5, 2000}});
  std::string sale = sell({{mie.id, 8, 3000}});
  std::string line = sale_line(sale, mie.id);
  sale_return(sale, {{line, 5}});  // 3 left
  const std::string body = sale_return_body({{line, 1}});

  constexpr int kClients = 8;
  std::atomic<int> ready{0};
  std::vector<kvtest::Response> replies(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      // Each thread waits until all eight are running, so the requests overlap. Each writes its
      // own slot of a vector sized beforehand, so no lock is needed.
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      replies[c] = post("/sales/" + sale + "/returns", body);
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> numbers;
  int stored = 0;
  for (const auto& res : replies) {
    if (res.status == 200) {
      ++stored;
      numbers.insert(str(res.json(), "return_no"));
    } else {
      EXPECT_EQ(res.status, 400);
      EXPECT_EQ(res.body, "Qty retur Mie melebihi sisa (max 0.00)");
    }
  }
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(numbers.size(), 3u);
  // 5 from the first return plus 3 single units make the 8 sold. Likewise 1 + 3 returns give 4
  // distinct numbers, and both layers are full again at 5 each.
  EXPECT_EQ(number("SELECT SUM(qty) FROM sale_return_items"), 8);
  EXPECT_EQ(number("SELECT COUNT(DISTINCT return_no) FROM sale_returns"), 4);
  EXPECT_EQ(stock(mie.id), 10);
  EXPECT_EQ(layers(mie.id),
            (std::vector<std::string>{"purchase|5.0|5.0|1000.0", "purchase|5.0|5.0|2000.0"}));
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace rettest
