// POST /sales of a five-line cart from 8 tills at once, beside the same sale transaction run
// in-process from 8 threads on a pool of 5 without HTTP (no token check, no JSON), each on a
// shop database of its own built the same way. Reports both rates, their ratio and the latency
// percentiles. A request that is not answered 200 is a fault: the run says so and exits 1.
//
//   bench_sales_create [--seconds S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "core/db/transaction.hpp"
#include "core/sales/sale_create.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 8;

// Five goods products, each with a second unit, two price tiers and a billion units in three
// layers, as a shop's catalogue holds them.
constexpr const char* kCatalogue = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5)
INSERT INTO products (id, name, product_type, base_unit_name, price_buy_base, price_sell,
  stock_base) SELECT 'P' || i, 'Produk ' || i, 'barang', 'pcs', 1000, 1500, 3000000000 FROM n;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, price_sell, is_base)
  SELECT 'U' || id, id, 'dus', 12, 17000, 0 FROM products WHERE id LIKE 'P_';
INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, sort_order)
  SELECT 'T1' || id, id, 10, 99, 1400, 'Grosir', 0 FROM products WHERE id LIKE 'P_'
  UNION ALL SELECT 'T2' || id, id, 100, NULL, 1300, 'Partai', 1 FROM products WHERE id LIKE 'P_';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3)
INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, qty_remaining,
  created_at) SELECT 'L' || i || p.id, p.id, 'purchase', 1000 + i, 1000000000, 1000000000,
  '2024-01-0' || i || ' 08:00:00' FROM products p, n WHERE p.id LIKE 'P_';
COMMIT;
ANALYZE;
)SQL";

// Lines of 1, 2 and 3 units, one in boxes of 12 (a tier), one at an override.
constexpr const char* kItems =
    R"([{"product_id":"P1","qty":1},{"product_id":"P2","qty":2},)"
    R"({"product_id":"P3","qty":1,"unit_id":"UP3"},{"product_id":"P4","qty":3,"discount":100},)"
    R"({"product_id":"P5","qty":1,"unit_price_override":1250}])";
constexpr const char* kBody = R"(,"payment_method":"tunai","paid_amount":100000})";

struct Round {
  double seconds = 0;
  std::vector<double> latencies_us;
  long faults = 0;
  std::string first_fault;

  double rate() const { return static_cast<double>(latencies_us.size()) / seconds; }
  double pct(double p) const {
    if (latencies_us.empty()) return 0;
    return latencies_us[std::min(latencies_us.size() - 1,
                                 static_cast<std::size_t>(p * latencies_us.size()))];
  }
};

// Runs `one()` (true: done well) from kClients threads for `seconds`.
template <class MakeClient>
Round drive(double seconds, MakeClient make_client) {
  Round round;
  std::mutex mutex;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point started, deadline;
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&] {
      auto one = make_client();
      std::vector<double> mine;
      long faults = 0;
      std::string fault;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      while (Clock::now() < deadline) {
        auto t = Clock::now();
        std::string error;
        if (!one(error)) {
          ++faults;
          if (fault.empty()) fault = error;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
      std::lock_guard lock(mutex);
      round.latencies_us.insert(round.latencies_us.end(), mine.begin(), mine.end());
      round.faults += faults;
      if (round.first_fault.empty()) round.first_fault = fault;
    });
  }
  while (ready.load() < kClients) std::this_thread::yield();
  started = Clock::now();
  deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  round.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(round.latencies_us.begin(), round.latencies_us.end());
  return round;
}

// A fresh data folder whose schema the server made, with the catalogue written into it.
void prepare(const kvtest::TempDir& dir) {
  { kvtest::Server first(dir.path()); }
  kvtest::Db db = kvtest::Db::in(dir.path());
  db.exec(kCatalogue);
}

Round over_http(double seconds) {
  kvtest::TempDir dir;
  prepare(dir);
  kvtest::Server server(dir.path());
  const std::string token = kvtest::login(server);
  const std::string body = std::string("{\"items\":") + kItems + kBody;
  const std::string request =
      "POST /sales HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  return drive(seconds, [&] {
    auto conn = std::make_shared<kvtest::RawConnection>(server.port());
    return [conn, &request, &server](std::string& error) mutable {
      if (!conn->send(request)) conn = std::make_shared<kvtest::RawConnection>(server.port());
      auto res = conn->read_response(std::chrono::seconds(60));
      if (res && res->status == 200) return true;
      error = res ? std::to_string(res->status) + " " + res->body : "no answer";
      conn = std::make_shared<kvtest::RawConnection>(server.port());
      return false;
    };
  });
}

Round in_process(double seconds) {
  kvtest::TempDir dir;
  prepare(dir);
  auto pool = kv::db::Pool::open((dir.path() / "kelvarind.db").string());
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str());
    std::exit(1);
  }
  std::string user_id;
  {
    kvtest::Db db = kvtest::Db::in(dir.path());
    user_id = db.scalar("SELECT id FROM users WHERE username = '" + kvtest::kAdminUser + "'")
                  .value_or("");
  }
  // The request as the decoder makes it from kItems.
  kv::sales::CreateSaleReq req;
  req.payment_method = "tunai";
  req.paid_amount = 100000;
  auto add = [&](const char* product, double qty) -> kv::sales::CartItemInput& {
    req.items.push_back({product, std::nullopt, qty, std::nullopt, std::nullopt});
    return req.items.back();
  };
  add("P1", 1);
  add("P2", 2);
  add("P3", 1).unit_id = "UP3";
  add("P4", 3).discount = 100;
  add("P5", 1).unit_price_override = 1250;
  return drive(seconds, [&] {
    return [&](std::string& error) {
      auto conn = (*pool)->acquire();
      if (!conn) {
        error = conn.error().message;
        return false;
      }
      auto done = kv::sales::create_sale(conn->get(), user_id, req);
      if (!done) error = done.error().message;
      return done.ok();
    };
  });
}

void report(const char* what, const Round& r) {
  std::printf(
      "%-28s %7zu sales in %5.2f s = %7.0f sales/s; p50 %7.0f us, p99 %7.0f us "
      "(p99/p50 %.2f); faults %ld\n",
      what, r.latencies_us.size(), r.seconds, r.rate(), r.pct(0.50), r.pct(0.99),
      r.pct(0.50) > 0 ? r.pct(0.99) / r.pct(0.50) : 0.0, r.faults);
  if (r.faults) std::printf("  first fault: %s\n", r.first_fault.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  std::printf("Sale of a 5-line cart from %d clients, %.0f s per round\n", kClients, seconds);
  Round bare = in_process(seconds);
  report("in-process create_sale", bare);
  Round http = over_http(seconds);
  report("POST /sales", http);
  std::printf("HTTP / in-process rate: %.2f\n", bare.rate() > 0 ? http.rate() / bare.rate() : 0.0);
  return bare.faults || http.faults ? 1 : 0;
}
