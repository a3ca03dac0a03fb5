// POST /purchases of 10 lines from 8 clients through the real server, beside the same work
// (purchases::create_purchase on a pool of 5 connections, as the server has) run in-process
// without HTTP, in one run on one database file. Reports both rates and their ratio.
//
//   bench_purchases_load [--seconds S]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/purchases/purchases.hpp"
#include "core/util/uuid.hpp"
#include "load_harness.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace {

constexpr int kClients = 8;
constexpr int kLines = 10;

struct Catalogue {
  std::string supplier_id;
  std::vector<std::string> product_ids;
  std::vector<std::string> unit_ids;
};

Catalogue seed(kv::db::Connection& conn) {
  Catalogue out;
  out.supplier_id = kv::new_uuid();
  bool ok =
      conn.execute("INSERT INTO suppliers (id, name) VALUES (?, 'Pemasok Uji')", out.supplier_id)
          .ok();
  for (int i = 0; i < kLines; ++i) {
    std::string product = kv::new_uuid();
    std::string unit = kv::new_uuid();
    ok = ok &&
         conn.execute("INSERT INTO products (id, name, product_type) VALUES (?, ?, 'barang')",
                      product, "Barang " + std::to_string(i))
             .ok() &&
         conn.execute(
                 "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, "
                 "is_base) VALUES (?, ?, 'dus', 12, 0)",
                 unit, product)
             .ok();
    out.product_ids.push_back(product);
    out.unit_ids.push_back(unit);
  }
  if (!ok) {
    std::fprintf(stderr, "seeding failed\n");
    std::exit(1);
  }
  return out;
}

kv::purchases::CreatePurchaseReq request_of(const Catalogue& cat) {
  kv::purchases::CreatePurchaseReq req;
  req.supplier_id = cat.supplier_id;
  req.payment_method = "kredit";
  req.paid_amount = 10000;
  for (int i = 0; i < kLines; ++i) {
    req.items.push_back({cat.product_ids[i], i % 2 ? cat.unit_ids[i] : "", 2.0 + i, 1500.0 + i});
  }
  return req;
}

std::string body_of(const kv::purchases::CreatePurchaseReq& req) {
  std::string body = "{\"supplier_id\":\"" + req.supplier_id + "\",\"items\":[";
  for (std::size_t i = 0; i < req.items.size(); ++i) {
    const auto& item = req.items[i];
    if (i) body += ",";
    body += "{\"product_id\":\"" + item.product_id + "\",\"unit_id\":\"" + item.unit_id +
            "\",\"qty\":" + std::to_string(item.qty) +
            ",\"unit_cost\":" + std::to_string(item.unit_cost) + "}";
  }
  return body + "],\"payment_method\":\"kredit\",\"paid_amount\":10000}";
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  std::string token = kvtest::login(server);
  auto pool = kv::db::Pool::open((dir.path() / "kelvarind.db").string());
  if (!pool || token.empty()) {
    std::fprintf(stderr, "could not start\n");
    return 1;
  }
  Catalogue cat;
  std::string user_id;
  {
    auto conn = (*pool)->acquire();
    cat = seed(conn->get());
    auto stmt = conn->get().query("SELECT id FROM users WHERE username = 'admin'");
    if (stmt && *stmt->step()) user_id = stmt->col_text(0);
  }
  auto req = request_of(cat);
  std::string body = body_of(req);

  std::printf("POST /purchases, %d lines each, %.0f s per round\n", kLines, seconds);
  auto in_process = kvbench::run_round(kClients, seconds, [&](int, std::string& error) {
    auto conn = (*pool)->acquire();
    if (!conn) {
      error = conn.error().message;
      return false;
    }
    auto done = kv::purchases::create_purchase(conn->get(), user_id, req);
    if (!done) error = done.error().message;
    return done.ok();
  });
  kvbench::print_round("in-process create_purchase", kClients, in_process);

  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
    clients.back()->set_keep_alive(true);
    clients.back()->set_tcp_nodelay(true);
  }
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  auto http = kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    auto res =
        clients[static_cast<std::size_t>(c)]->Post("/purchases", headers, body, "application/json");
    if (res && res->status == 200) return true;
    error = res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error());
    return false;
  });
  kvbench::print_round("HTTP POST /purchases", kClients, http);
  kvbench::print_ratio("purchases", http, in_process);
  return in_process.failures + http.failures == 0 ? 0 : 1;
}
