// POST /sales/{id}/returns of three lines (each of another of 20,000 sales) from 8 clients through
// the real server, beside the same return transaction (returns::create_sale_return on a pool of 5
// connections, as the server has) run in-process from 8 threads without HTTP. Each round has a shop
// database of its own, built the same way, so both start from the same returned sums and free
// numbers; and beside one bare writer of the rows those returns write (load_harness.hpp). Reports
// the rates and their ratios; a request that is not answered 200 is a fault and fails the run.
//
//   bench_sale_returns [--seconds S]
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/returns/returns.hpp"
#include "load_harness.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace {

constexpr int kClients = 8;

constexpr int kSales = 20000;

// Three goods products and kSales cash sales of one line of each (100 units), every line with
// the cost row of the layer it came from: as at a shop, each return is of another sale.
constexpr const char* kShop = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3)
INSERT INTO products (id, name, product_type, base_unit_name, price_buy_base, price_sell,
  stock_base) SELECT 'P' || i, 'Produk ' || i, 'barang', 'pcs', 1000, 1500, 0 FROM n;
INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, qty_remaining,
  created_at) SELECT 'L' || id, id, 'purchase', 1000, 2000000, 0, '2024-01-01 08:00:00'
  FROM products;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO sales (id, invoice_no, subtotal, discount, tax_amount, total, payment_method,
  payment_status, paid_amount, change_amount, created_by, created_at)
  SELECT 'S' || i, 'JL-' || i, 450000, 0, 0, 450000, 'tunai', 'paid', 450000, 0,
  (SELECT id FROM users WHERE username = 'admin'), '2024-01-01 09:00:00' FROM n;
INSERT INTO sale_items (id, sale_id, product_id, product_name, product_type, unit_name, qty,
  qty_base, unit_price, discount, subtotal)
  SELECT 'I' || substr(s.id, 2) || p.id, s.id, p.id, p.name, 'barang', 'pcs', 100, 100, 1500, 0,
  150000 FROM sales s, products p;
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
  SELECT 'C' || id, id, 'L' || product_id, 100, 1000, 100000 FROM sale_items;
COMMIT;
ANALYZE;
)SQL";

// Lines of 1, 2 and 0.5 units of sale number k.
std::string body_of(int k) {
  const std::string n = std::to_string(k);
  return R"({"items":[{"sale_item_id":"I)" + n + R"(P1","qty":1},{"sale_item_id":"I)" + n +
         R"(P2","qty":2},{"sale_item_id":"I)" + n + R"(P3","qty":0.5}],"note":"uji beban"})";
}

// The next sale to return, 1..kSales over and over.
int next_sale(std::atomic<int>& counter) {
  return counter.fetch_add(1) % kSales + 1;
}

// A fresh data folder whose schema the server made, with the sale written into it.
void prepare(const kvtest::TempDir& dir) {
  { kvtest::Server first(dir.path()); }
  kvtest::Db db = kvtest::Db::in(dir.path());
  db.exec(kShop);
}

std::string owner_of(const kvtest::TempDir& dir) {
  kvtest::Db db = kvtest::Db::in(dir.path());
  return db.scalar("SELECT id FROM users WHERE username = '" + kvtest::kAdminUser + "'")
      .value_or("");
}

// The return of sale number k as the decoder makes it from body_of(k).
bool return_sale(kv::db::Connection& conn, const std::string& user_id, int k, std::string& error) {
  const std::string n = std::to_string(k);
  kv::returns::SaleReturnFields req;
  req.items = {{"I" + n + "P1", 1}, {"I" + n + "P2", 2}, {"I" + n + "P3", 0.5}};
  req.note = "uji beban";
  auto done = kv::returns::create_sale_return(conn, user_id, "S" + n, req);
  if (!done) error = done.error().message;
  return done.ok();
}

kvbench::Round in_process(double seconds) {
  kvtest::TempDir dir;
  prepare(dir);
  auto pool = kv::db::Pool::open((dir.path() / "kelvarind.db").string());
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str());
    std::exit(1);
  }
  const std::string user_id = owner_of(dir);
  std::atomic<int> counter{0};
  return kvbench::run_round(kClients, seconds, [&](int, std::string& error) {
    auto conn = (*pool)->acquire();
    if (!conn) {
      error = conn.error().message;
      return false;
    }
    return return_sale(conn->get(), user_id, next_sale(counter), error);
  });
}

kvbench::Round bare_writer(double seconds) {
  kvtest::TempDir dir;
  prepare(dir);
  const std::string user_id = owner_of(dir);
  return kvbench::bare_writer_round(dir.path() / "kelvarind.db", static_cast<int>(seconds * 1500),
                                    seconds,
                                    [&](kv::db::Connection& conn, int i, std::string& error) {
                                      return return_sale(conn, user_id, i % kSales + 1, error);
                                    });
}

kvbench::Round over_http(double seconds) {
  kvtest::TempDir dir;
  prepare(dir);
  kvtest::Server server(dir.path());
  const std::string token = kvtest::login(server);
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
    clients.back()->set_keep_alive(true);
    clients.back()->set_tcp_nodelay(true);
  }
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  std::atomic<int> counter{0};
  return kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    const int k = next_sale(counter);
    auto res = clients[static_cast<std::size_t>(c)]->Post(
        "/sales/S" + std::to_string(k) + "/returns", headers, body_of(k), "application/json");
    if (res && res->status == 200) return true;
    error = res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error());
    return false;
  });
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  std::printf("POST /sales/{id}/returns, 3 lines each, %.0f s per round\n", seconds);
  auto writer = bare_writer(seconds);
  kvbench::print_round("bare writer (1 connection)", 1, writer);
  auto bare = in_process(seconds);
  kvbench::print_round("in-process create_sale_return", kClients, bare);
  auto http = over_http(seconds);
  kvbench::print_round("HTTP POST /sales/{id}/returns", kClients, http);
  kvbench::print_ratio("sale returns", http, bare);
  kvbench::print_bare_ratio("sale returns", http, writer);
  return bare.failures + http.failures == 0 ? 0 : 1;
}
