// POST /receivables/{id}/payments from 8 clients, each on a receivable of its own, through the
// real server, beside the same work (debts::record_payment on a pool of 5 connections, as the
// server has) run in-process without HTTP, in one run on one database file, and beside one bare
// writer of the rows those payments write (load_harness.hpp). Reports the rates and their ratios.
//
//   bench_receivable_payments_load [--seconds S]
#include <cstdio>
#include <string>

#include "core/debts/debts.hpp"
#include "load_harness.hpp"

namespace {

constexpr int kClients = 8;

// One customer and 2 x kClients credit sales, each with a receivable too large to be paid off
// by the run: the first kClients for the in-process round, the rest for HTTP.
constexpr const char* kSeed = R"SQL(
BEGIN;
INSERT INTO customers (id, name) VALUES ('bench-customer', 'Pelanggan Uji');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 15)
INSERT INTO sales (id, invoice_no, customer_id, subtotal, total, payment_method, payment_status,
  paid_amount, created_by)
SELECT 'bench-sale-' || i, 'JL-BENCH-' || i, 'bench-customer', 1e12, 1e12, 'kredit', 'unpaid', 0,
  (SELECT id FROM users WHERE username = 'admin') FROM n;
INSERT INTO receivables (id, sale_id, customer_id, amount, due_date)
SELECT 'bench-debt-' || substr(id, 12), id, customer_id, total, '2030-01-01' FROM sales
WHERE id LIKE 'bench-sale-%';
COMMIT;
)SQL";

std::string debt_id(int n) {
  return "bench-debt-" + std::to_string(n);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = kvbench::round_seconds(argc, argv);
  kvbench::Shop shop;
  if (!shop.open()) return 1;
  {
    auto conn = shop.pool->acquire();
    if (!conn || !conn->get().exec(kSeed)) {
      std::fprintf(stderr, "seeding failed\n");
      return 1;
    }
  }
  kv::debts::PaymentInput input;
  input.amount = 1;
  input.payment_method = "tunai";
  input.note = "cicilan";

  std::printf("POST /receivables/{id}/payments, %d clients on distinct debts, %.0f s per round\n",
              kClients, seconds);
  auto bare = kvbench::bare_writer_round(
      shop.dir.path() / "kelvarind.db", static_cast<int>(seconds * 1500), seconds,
      [&](kv::db::Connection& conn, int i, std::string& error) {
        auto done = kv::debts::record_payment(conn, kv::debts::Debt::receivable, shop.owner_id,
                                              debt_id(i % kClients), input);
        if (!done) error = done.error().message;
        return done.ok();
      });
  kvbench::print_round("bare writer (1 connection)", 1, bare);
  auto in_process = kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    auto conn = shop.pool->acquire();
    if (!conn) {
      error = conn.error().message;
      return false;
    }
    auto done = kv::debts::record_payment(conn->get(), kv::debts::Debt::receivable, shop.owner_id,
                                          debt_id(c), input);
    if (!done) error = done.error().message;
    return done.ok();
  });
  kvbench::print_round("in-process record_payment", kClients, in_process);

  auto clients = shop.clients(kClients);
  const std::string body = R"({"amount":1,"payment_method":"tunai","note":"cicilan"})";
  auto http = kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    return shop.post(*clients[static_cast<std::size_t>(c)],
                     "/receivables/" + debt_id(kClients + c) + "/payments", body, error);
  });
  kvbench::print_round("HTTP POST .../payments", kClients, http);
  kvbench::print_ratio("receivable payments", http, in_process);
  kvbench::print_bare_ratio("receivable payments", http, bare);
  return in_process.failures + http.failures == 0 ? 0 : 1;
}
