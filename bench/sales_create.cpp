// POST /sales of a five-line cart from 1, 8, 32 and 96 tills at once, beside three figures of
// the same run: one bare writer of the rows a sale writes through SQLite's C API
// (bare_writer.hpp), a bare grouped writer that takes the rows of as many clients and commits
// every sale waiting at once (bare_grouped.hpp), and the same sale transaction in-process from
// as many threads on a pool of 5 without HTTP (no token check, no JSON). Each on a copy of one
// shop database, fresh and then with 1,000,000 sale lines of history; the four take turns over
// three rounds, and each figure is the median of its rounds. Prints the documents each commit
// held (the server's, counted in its write-ahead log index) and the latency percentiles. A
// request that is not answered 200 is a fault: the run says so and exits 1. After a round of
// the program the next side waits until the program's checkpoint thread has copied what the round
// left in the log (it does so once the writer is quiet), so that no side's round carries the
// disk work of the one before; the copies during a round count in its figures.
// The bare writers commit as SQLite does by itself: two write calls per log page and the
// checkpoint on the committing connection; the program's writer gathers its log writes and
// leaves the checkpoints to the pool's thread, whose copies give way to the commits' syncs
// (gathered_log.hpp, checkpointer.hpp, paced_copy.hpp).
//
//   bench_sales_create [--seconds S] [--lines N] [--clients 1,8,32,96] [--history-clients 8,96]
//   (S per round; --lines 0 leaves the second shop out)
#include "bare_grouped.hpp"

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
#include "goal.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

// Runs `one()` (true: done well) from `clients` threads for `seconds`.
template <class MakeClient>
Round drive(int clients, double seconds, MakeClient make_client) {
  Round round;
  std::mutex mutex;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point started, deadline;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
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
  while (ready.load() < clients) std::this_thread::yield();
  started = Clock::now();
  deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  round.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(round.latencies_us.begin(), round.latencies_us.end());
  return round;
}

// A shop's history: `lines` sale lines of four per sale over 20,000 more products, with their
// cost records and movements, ids as the program makes them.
std::string history_sql(long lines) {
  const std::string l = std::to_string(lines);
  const std::string s = std::to_string((lines + 3) / 4);
  // A cache of 1 GiB for the fill alone: its random ids would otherwise read the file page by
  // page.
  return R"SQL(
PRAGMA foreign_keys = OFF;
PRAGMA cache_size = -1048576;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO products (id, name, product_type, base_unit_name, price_buy_base, price_sell,
  stock_base) SELECT printf('Q%05d', i), 'Barang ' || i, 'barang', 'pcs', 1000, 1500, 100 FROM n;
INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, qty_remaining,
  created_at) SELECT 'M' || id, id, 'purchase', 1000, 1000, 100, '2024-01-01 08:00:00'
  FROM products WHERE id LIKE 'Q%';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" +
         s + R"SQL()
INSERT INTO sales (id, invoice_no, subtotal, total, payment_method, paid_amount, created_by,
  created_at)
  SELECT kv_uuid(), 'JL-' || strftime('%Y%m%d%H%M%S', '2024-01-01', '+' || (i * 60) || ' seconds'),
  6000, 6000, 'tunai', 6000, (SELECT id FROM users LIMIT 1),
  datetime('2024-01-01', '+' || (i * 60) || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" +
         l + R"SQL( - 1)
INSERT INTO sale_items (id, sale_id, product_id, product_name, unit_name, product_type, qty,
  qty_base, unit_price, subtotal)
  SELECT kv_uuid(), (SELECT id FROM sales WHERE rowid = i / 4 + 1),
  printf('Q%05d', (i * 7919) % 20000 + 1), 'Barang', 'pcs', 'barang', 1, 1, 1500, 1500 FROM n;
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
  SELECT kv_uuid(), id, 'M' || product_id, 1, 1000, 1000 FROM sale_items
  WHERE product_id LIKE 'Q%';
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, note,
  created_at)
  SELECT kv_uuid(), i.product_id, -1, 'sale', i.sale_id, 'Penjualan', s.created_at
  FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE i.product_id LIKE 'Q%';
COMMIT;
PRAGMA foreign_keys = ON;
PRAGMA cache_size = -2000;
ANALYZE;
)SQL";
}

// A data folder whose schema the server made, with the catalogue (and the history) written into
// it; closed, so that its file can be copied.
void prepare(const std::filesystem::path& dir, long history_lines) {
  { kvtest::Server first(dir); }
  kvtest::Db db = kvtest::Db::in(dir);
  if (history_lines > 0) db.exec(history_sql(history_lines));
  db.exec(kCatalogue);
}

// A copy of the prepared shop in a folder of its own.
void copy_shop(const kvtest::TempDir& from, const kvtest::TempDir& to) {
  kvbench::copy_database(from.path() / "kelvarind.db", to.path() / "kelvarind.db");
}

// The server's side: raw keep-alive connections, one per till, sending the same sale.
struct Served {
  kvtest::Server server;
  std::string request;

  explicit Served(const kvtest::TempDir& dir) : server(dir.path()) {
    const std::string token = kvtest::login(server);
    const std::string body = std::string("{\"items\":") + kItems + kBody;
    request =
        "POST /sales HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
  }

  Round round(int clients, double seconds) {
    return drive(clients, seconds, [&] {
      auto conn = std::make_shared<kvtest::RawConnection>(server.port());
      return [conn, this](std::string& error) mutable {
        if (!conn->send(request)) conn = std::make_shared<kvtest::RawConnection>(server.port());
        auto res = conn->read_response(std::chrono::seconds(60));
        if (res && res->status == 200) return true;
        error = res ? std::to_string(res->status) + " " + res->body : "no answer";
        conn = std::make_shared<kvtest::RawConnection>(server.port());
        return false;
      };
    });
  }
};

std::string owner_of(const kvtest::TempDir& dir) {
  kvtest::Db db = kvtest::Db::in(dir.path());
  return db.scalar("SELECT id FROM users WHERE username = '" + kvtest::kAdminUser + "'")
      .value_or("");
}

// The request as the decoder makes it from kItems.
kv::sales::CreateSaleReq sale_request() {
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
  return req;
}

Round in_process(kv::db::Pool& pool, const std::string& user_id, int clients, double seconds) {
  const kv::sales::CreateSaleReq req = sale_request();
  return drive(clients, seconds, [&] {
    return [&](std::string& error) {
      auto conn = pool.acquire();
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

// The rows of `count` sales as create_sale writes them, recorded on `dir`'s database.
std::vector<kvbench::Document> record_sales(const kvtest::TempDir& dir, int count) {
  auto conn = kv::db::Connection::open((dir.path() / "kelvarind.db").string());
  if (!conn) {
    std::fprintf(stderr, "record: %s\n", conn.error().message.c_str());
    std::exit(1);
  }
  const std::string user_id = owner_of(dir);
  const kv::sales::CreateSaleReq req = sale_request();
  kvbench::ChangeRecorder recorder((*conn)->raw());
  std::vector<kvbench::Document> docs;
  for (int i = 0; i < count; ++i) {
    auto done = kv::sales::create_sale(**conn, user_id, req);
    if (!done) {
      std::fprintf(stderr, "record: %s\n", done.error().message.c_str());
      std::exit(1);
    }
    docs.push_back(recorder.take());
  }
  return docs;
}

// The bare writer's round: copies of the recorded sale, one transaction each.
double bare_round(kvbench::BareWriter& writer, kvbench::DocumentCopies& copies, double seconds,
                  std::vector<double>& us) {
  const auto started = Clock::now();
  const auto deadline =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    const kvbench::Document doc = copies.next();
    const auto t = Clock::now();
    writer.write_one(doc);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One side's rounds at one number of clients.
struct Side {
  std::vector<double> rates;
  std::vector<double> latencies_us;
  long documents = 0;
  long commits = 0;
  long faults = 0;
  std::string first_fault;

  void add(const Round& round, long commits_in_round) {
    rates.push_back(round.rate());
    latencies_us.insert(latencies_us.end(), round.latencies_us.begin(), round.latencies_us.end());
    documents += static_cast<long>(round.latencies_us.size());
    commits += commits_in_round;
    faults += round.faults;
    if (first_fault.empty()) first_fault = round.first_fault;
  }
  double rate() const { return median(rates); }
  double per_commit() const {
    return commits > 0 ? static_cast<double>(documents) / static_cast<double>(commits) : 0;
  }
  double pct(double p) {
    if (latencies_us.empty()) return 0;
    std::sort(latencies_us.begin(), latencies_us.end());
    return latencies_us[std::min(latencies_us.size() - 1,
                                 static_cast<std::size_t>(p * latencies_us.size()))];
  }
  double tail() { return pct(0.50) > 0 ? pct(0.99) / pct(0.50) : 0; }
};

void report(const char* what, Side& side) {
  std::printf("  %-24s %7.0f sales/s (rounds:", what, side.rate());
  for (double r : side.rates) std::printf(" %.0f", r);
  std::printf("); %5.1f per commit; p50 %6.0f us, p99 %7.0f us (p99/p50 %.2f)\n", side.per_commit(),
              side.pct(0.50), side.pct(0.99), side.tail());
  if (side.faults)
    std::printf("    %ld faults, the first: %s\n", side.faults, side.first_fault.c_str());
}

// One line of the closing table.
struct Row {
  int clients;
  double http, bare, grouped, per_commit, grouped_per_commit, tail;
};

}  // namespace

// One shop: its copies for the recording, the two bare writers, the in-process side and the
// server; at each number of clients the four take turns over kRounds rounds, so that a slow
// spell of the machine falls on all.
constexpr int kRounds = 3;

bool run_shop(const char* label, long history_lines, double seconds,
              const std::vector<int>& client_counts, std::vector<Row>& table) {
  kvtest::TempDir base, recorded, bare_dir, grouped_dir, pooled, served;
  prepare(base.path(), history_lines);
  for (const kvtest::TempDir* to : {&recorded, &bare_dir, &grouped_dir, &pooled, &served}) {
    copy_shop(base, *to);
  }
  std::printf("== %s\n", label);
  // The second sale recorded is the one copied: the first one's statements were new.
  kvbench::DocumentCopies copies(record_sales(recorded, 2).back(), "invoice_no");
  kvbench::BareWriter writer(bare_dir.path() / "kelvarind.db");
  kvbench::BareGroupedWriter grouped(grouped_dir.path() / "kelvarind.db");
  const auto pooled_file = pooled.path() / "kelvarind.db";
  auto pool = kv::db::Pool::open(pooled_file.string());
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str());
    std::exit(1);
  }
  const std::string user_id = owner_of(pooled);
  Served server(served);
  const auto served_file = served.path() / "kelvarind.db";
  kvbench::settle_disk();
  bool ok = true;
  for (int clients : client_counts) {
    std::printf("%d client%s, %d rounds of %.1f s\n", clients, clients == 1 ? "" : "s", kRounds,
                seconds);
    Side bare, group, in_pool, http;
    for (int r = 0; r < kRounds; ++r) {
      Round one;
      one.seconds = bare_round(writer, copies, seconds, one.latencies_us);
      bare.add(one, static_cast<long>(one.latencies_us.size()));

      auto figures = grouped.run(clients, seconds, [&] { return copies.next(); });
      Round many;
      many.seconds = figures.seconds;
      many.latencies_us = std::move(figures.latencies_us);
      group.add(many, figures.commits);

      // Commits counted in the files' write-ahead log index; their connections stay open.
      auto before = kvbench::commits_seen(pooled_file);
      Round inside = in_process(**pool, user_id, clients, seconds);
      in_pool.add(inside, kvbench::commits_seen(pooled_file) - before);
      kvbench::wait_copied(pooled_file);

      before = kvbench::commits_seen(served_file);
      Round posted = server.round(clients, seconds);
      http.add(posted, kvbench::commits_seen(served_file) - before);
      kvbench::wait_copied(served_file);
    }
    report("bare writer", bare);
    report("bare grouped writer", group);
    report("in-process create_sale", in_pool);
    report("POST /sales", http);
    const double over_grouped = group.rate() > 0 ? http.rate() / group.rate() : 0;
    const double over_bare = bare.rate() > 0 ? http.rate() / bare.rate() : 0;
    std::printf(
        "  POST /sales / bare grouped %.2f%s; / bare writer %.2f%s; HTTP / in-process %.2f; "
        "p99 / p50 %.2f (goal <= 3)\n",
        over_grouped, clients > 1 ? " (goal >= 0.80)" : "", over_bare,
        clients == 1 ? " (goal >= 0.85)" : "",
        in_pool.rate() > 0 ? http.rate() / in_pool.rate() : 0, http.tail());
    const std::string at = std::string(label) + ", " + std::to_string(clients) + " clients: ";
    const std::string rates = kvbench::format("%.0f/s against %.0f/s grouped, %.0f/s bare",
                                              http.rate(), group.rate(), bare.rate());
    if (clients > 1) {
      kvbench::ratio_goal(at + "POST /sales / bare grouped writer", rates, over_grouped, 0.8, true);
    } else {
      kvbench::ratio_goal(at + "POST /sales / bare writer", rates, over_bare, 0.85, true);
    }
    kvbench::ratio_goal(at + "POST /sales p99 / p50", rates, http.tail(), 3);
    table.push_back({clients, http.rate(), bare.rate(), group.rate(), http.per_commit(),
                     group.per_commit(), http.tail()});
    ok = ok && bare.faults == 0 && group.faults == 0 && in_pool.faults == 0 && http.faults == 0;
  }
  return ok;
}

void print_table(const char* label, const std::vector<Row>& table) {
  std::printf(
      "\n%s\n| clients | POST /sales | bare writer | bare grouped | / grouped | / bare "
      "| per commit (grouped) | p99/p50 |\n|---|---|---|---|---|---|---|---|\n",
      label);
  for (const Row& r : table) {
    std::printf("| %d | %.0f/s | %.0f/s | %.0f/s | %.2f | %.2f | %.1f (%.1f) | %.2f |\n", r.clients,
                r.http, r.bare, r.grouped, r.grouped > 0 ? r.http / r.grouped : 0,
                r.bare > 0 ? r.http / r.bare : 0, r.per_commit, r.grouped_per_commit, r.tail);
  }
}

std::vector<int> counts_of(const std::string& text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::atoi(text.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  return out;
}

int main(int argc, char** argv) {
  // The bare writers run under the engine settings the server runs under.
  kv::db::configure_engine();
  double seconds = 2.0;
  long lines = 1000000;
  std::vector<int> clients{1, 8, 32, 96};
  std::vector<int> history_clients{8, 96};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--lines") lines = std::atol(argv[i + 1]);
    if (arg == "--clients") clients = counts_of(argv[i + 1]);
    if (arg == "--history-clients") history_clients = counts_of(argv[i + 1]);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("Sale of a 5-line cart, %.1f s per round\n", seconds);
  std::vector<Row> fresh, history;
  bool ok = run_shop("fresh shop", 0, seconds, clients, fresh);
  const std::string label = "shop with " + std::to_string(lines) + " sale lines";
  if (lines > 0) ok = run_shop(label.c_str(), lines, seconds, history_clients, history) && ok;
  print_table("fresh shop", fresh);
  if (lines > 0) print_table(label.c_str(), history);
  return ok ? 0 : 1;
}
