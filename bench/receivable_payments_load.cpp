// POST /receivables/{id}/payments from 8 clients, each on a receivable of its own, through the
// real server, beside the same work (debts::record_payment on a pool of 5 connections, as the
// server has) run in-process without HTTP, in one run on one database file. Reports both rates
// and their ratio.
//
//   bench_receivable_payments_load [--seconds S]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/db/pool.hpp"
#include "core/debts/debts.hpp"
#include "load_harness.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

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
  std::string user_id;
  {
    auto conn = (*pool)->acquire();
    if (!conn || !conn->get().exec(kSeed)) {
      std::fprintf(stderr, "seeding failed\n");
      return 1;
    }
    auto stmt = conn->get().query("SELECT id FROM users WHERE username = 'admin'");
    if (stmt && *stmt->step()) user_id = stmt->col_text(0);
  }
  kv::debts::PaymentInput input;
  input.amount = 1;
  input.payment_method = "tunai";
  input.note = "cicilan";

  std::printf("POST /receivables/{id}/payments, %d clients on distinct debts, %.0f s per round\n",
              kClients, seconds);
  auto in_process = kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    auto conn = (*pool)->acquire();
    if (!conn) {
      error = conn.error().message;
      return false;
    }
    auto done = kv::debts::record_payment(conn->get(), kv::debts::Debt::receivable, user_id,
                                          debt_id(c), input);
    if (!done) error = done.error().message;
    return done.ok();
  });
  kvbench::print_round("in-process record_payment", kClients, in_process);

  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
    clients.back()->set_keep_alive(true);
    clients.back()->set_tcp_nodelay(true);
  }
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  const std::string body = R"({"amount":1,"payment_method":"tunai","note":"cicilan"})";
  auto http = kvbench::run_round(kClients, seconds, [&](int c, std::string& error) {
    auto res = clients[static_cast<std::size_t>(c)]->Post(
        "/receivables/" + debt_id(kClients + c) + "/payments", headers, body, "application/json");
    if (res && res->status == 200) return true;
    error = res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error());
    return false;
  });
  kvbench::print_round("HTTP POST .../payments", kClients, http);
  kvbench::print_ratio("receivable payments", http, in_process);
  return in_process.failures + http.failures == 0 ? 0 : 1;
}
