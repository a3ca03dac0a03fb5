// POST /purchases of 10 lines from 8 clients through the real server, beside the same work
// (purchases::create_purchase on a pool of 5 connections, as the server has) run in-process
// without HTTP, in one run on one database file, and beside one bare writer of the rows those
// purchases write (load_harness.hpp). Reports the rates and their ratios.
//
//   bench_purchases_load [--seconds S]
#include <cstdio>
#include <string>
#include <vector>

#include "core/purchases/purchases.hpp"
#include "core/util/uuid.hpp"
#include "load_harness.hpp"

namespace {

// Seeds one supplier and a set of products, builds a single purchase from them and repeats it in
// three timed rounds: one bare writer, eight in-process workers, then eight HTTP clients. The
// request struct drives the first two rounds and its JSON form the third, so both must describe
// the same purchase. The rounds run one after another and never compete with each other. Seeding
// has to finish first, because the request carries the new ids.
constexpr int kClients = 8;
constexpr int kLines = 10;

// The two lists run in parallel: unit_ids[i] is a unit of product_ids[i]. request_of() indexes
// both up to kLines without a check.
struct Catalogue {
  std::string supplier_id;
  std::vector<std::string> product_ids;
  std::vector<std::string> unit_ids;
};

// After the first failed insert `ok` stops the later ones from running, though ids are still
// collected. The single check after the loop ends the process before such ids can be used.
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

// Joins the text without escaping, which suits the generated ids. The payment method and paid
// amount are literals here, so a change in request_of() must be repeated. std::to_string writes
// six decimals, such as 2.000000.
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
  double seconds = kvbench::round_seconds(argc, argv);
  kvbench::Shop shop;
  if (!shop.open()) return 1;
  Catalogue cat;
  {
    // The inner scope gives the connection back before the rounds start.
    auto conn = shop.pool->acquire();
    cat = seed(conn->get());
  }
  auto req = request_of(cat);
  std::string body = body_of(req);

  std::printf("POST /purchases, %d lines each, %.0f s per round\n", kLines, seconds);
  auto bare = kvbench::bare_writer_round(
      shop.dir.path() / "kelvarind.db", static_cast<int>(seconds * 1500), seconds,
      [&](kv::db::Connection& conn, int, std::string& error) {
        auto done = kv::purchases::create_purchase(conn, shop.owner_id, req);
        if (!done) error = done.error().message;
        return done.ok();
      });
  kvbench::print_round("bare writer (1 connection)", 1, bare);
  auto in_process = kvbench::run_round(kClients, seconds, [&](int, std::string& error) {
    // Acquired per purchase and released on return, so eight workers can take turns on fewer
    // connections.
    auto conn = shop.pool->acquire();
    if (!conn) {
      error = conn.error().message;
      return false;
    }
    auto done = kv::purchases::create_purchase(conn->get(), shop.owner_id, req);
    if (!done) error = done.error().message;
    return done.ok();
  });
  kvbench::print_round("in-process create_purchase", kClients, in_process);

  auto clients = shop.clients(kClients);
  auto http = kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    // Each worker posts through its own client, picked by its index.
    return shop.post(*clients[static_cast<std::size_t>(c)], "/purchases", body, error);
  });
  kvbench::print_round("HTTP POST /purchases", kClients, http);
  kvbench::print_ratio("purchases", http, in_process);
  kvbench::print_bare_ratio("purchases", http, bare);
  // Failures of the in-process and HTTP rounds decide the exit code; those of the bare round do
  // not.
  return in_process.failures + http.failures == 0 ? 0 : 1;
}
