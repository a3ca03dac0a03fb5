// A clean stop (SIGTERM) of a server that sold from several tills: every sale is in the database
// file, and its log is empty (0 bytes) or gone, so that the next start has nothing to copy and the
// folder holds no log as long as the busiest hour made it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/trade.hpp"

namespace {

namespace fs = std::filesystem;

std::uintmax_t log_bytes(const fs::path& data) {
  std::error_code ec;
  const auto size = fs::file_size(data / "kelvarind.db-wal", ec);
  return ec ? 0 : size;
}

TEST(CleanStop, FoldsTheLogIntoTheFileAndLeavesItEmpty) {
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  { kvtest::Server first(data); }
  std::vector<std::string> goods;
  {
    kvtest::Db db = kvtest::Db::in(data);
    for (int i = 0; i < 4; ++i)
      goods.push_back(kvtest::stocked_goods(db, "Barang " + std::to_string(i)));
  }
  kvtest::Server server(data);
  const std::string token = kvtest::login(server);
  constexpr int kTills = 6, kSales = 30;
  std::atomic<int> sold{0};
  std::vector<std::thread> tills;
  for (int t = 0; t < kTills; ++t) {
    tills.emplace_back([&, t] {
      for (int n = 0; n < kSales; ++n) {
        const std::string cart = R"({"items":[{"product_id":")" + goods[(t + n) % goods.size()] +
                                 R"(","qty":2}],"payment_method":"tunai","paid_amount":100000})";
        if (server.post("/sales", cart, token).status == 200) ++sold;
      }
    });
  }
  for (auto& till : tills) till.join();
  ASSERT_EQ(sold, kTills * kSales);
  ASSERT_GT(log_bytes(data), 0u);

  server.stop();
  EXPECT_EQ(log_bytes(data), 0u);
  EXPECT_EQ(server.stderr_text(), "");
  // The file alone holds every sale.
  EXPECT_EQ(kvtest::query_file(data / "kelvarind.db", "SELECT COUNT(*) FROM sales"),
            std::to_string(kTills * kSales));
  kvtest::Server again(data);
  EXPECT_EQ(kvtest::str(again.get("/health").json(), "status"), "ok");
}

}  // namespace
