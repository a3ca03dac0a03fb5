// The product list of a large shop through the real server: 50,000 products with two units
// and two price tiers each (shop_seed.hpp); one page of 100 and a barcode lookup as the till
// does it.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <memory>

#include "core/auth/passwords.hpp"
#include "core/db/sqlite.hpp"
#include "core/db/transaction.hpp"
#include "core/util/uuid.hpp"
#include "shop_seed.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace {

constexpr int kProducts = 50'000;

struct Shop {
  kvtest::TempDir dir;
  std::unique_ptr<kvtest::Server> server;
  std::string token;
};

void check(const kv::Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
    std::abort();
  }
}

template <class T>
void check(const kv::Result<T>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::abort();
  }
}

// `indexed`: also the three indexes the list leans on (name order of active products, code,
// tiers by product), which the schema does not hold yet.
void seed(const std::filesystem::path& db_file, bool indexed) {
  auto conn = kv::db::Connection::open(db_file.string());
  check(conn, "open");
  kv::db::Connection& c = **conn;
  auto hash = kv::auth::hash_password(kvtest::kAdminPassword);
  check(hash, "hash");
  check(c.execute("INSERT OR IGNORE INTO users (id, username, password_hash, name, role) "
                  "VALUES (?, ?, ?, ?, 'owner')",
                  kv::new_uuid(), kvtest::kAdminUser, *hash, kvtest::kAdminUser),
        "admin");
  auto tx = kv::db::Transaction::begin(c);
  check(tx, "begin");
  check(kvbench::seed_large_shop(c, kProducts), "seed");
  check(tx->commit(), "commit");
  if (indexed) {
    check(
        c.exec("CREATE INDEX IF NOT EXISTS idx_products_active_name ON products(is_active, name)"),
        "index");
    check(c.exec("CREATE INDEX IF NOT EXISTS idx_products_sku ON products(sku)"), "index");
    check(c.exec("CREATE INDEX IF NOT EXISTS idx_price_tiers_product ON price_tiers(product_id)"),
          "index");
  }
  check(c.exec("ANALYZE"), "analyze");
}

std::unique_ptr<Shop> open_shop(bool indexed) {
  auto shop = std::make_unique<Shop>();
  // The first start creates the schema; the catalogue is then written straight into the file.
  { kvtest::Server first(shop->dir.path()); }
  seed(shop->dir.path() / "kelvarind.db", indexed);
  shop->server = std::make_unique<kvtest::Server>(shop->dir.path());
  shop->token = kvtest::login(*shop->server);
  return shop;
}

// Kept for the whole run; destroyed at exit, which stops their servers and removes the folders.
Shop& shop(bool indexed) {
  static std::unique_ptr<Shop> plain;
  static std::unique_ptr<Shop> with_indexes;
  std::unique_ptr<Shop>& s = indexed ? with_indexes : plain;
  if (!s) s = open_shop(indexed);
  return *s;
}

// One kept-alive connection, as the front end holds one.
// state.range(0): 0 with the schema as it is, 1 with the three extra indexes.
void get(benchmark::State& state, const std::string& path) {
  Shop& s = shop(state.range(0) == 1);
  httplib::Client client("127.0.0.1", s.server->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers = {{"Authorization", "Bearer " + s.token}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get(path, headers);
    if (!res || res->status != 200) {
      state.SkipWithError(res ? ("status " + std::to_string(res->status)).c_str() : "no reply");
      break;
    }
    bytes = res->body.size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The road every request takes (token check, user row) without the product work.
void BM_CurrentUser(benchmark::State& state) {
  get(state, "/auth/me");
}
void BM_ProductPage(benchmark::State& state) {
  get(state, "/products?page=1&limit=100");
}
void BM_ProductPageDeep(benchmark::State& state) {
  get(state, "/products?page=400&limit=100");
}
void BM_BarcodeLookup(benchmark::State& state) {
  get(state, "/products?barcode=898000031337");
}
void BM_SkuLookup(benchmark::State& state) {
  get(state, "/products?barcode=BRG-31337");
}
void BM_SearchPage(benchmark::State& state) {
  get(state, "/products?search=Produk%20123&limit=25");
}

#define KV_BENCH_LIST(fn) \
  BENCHMARK(fn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
KV_BENCH_LIST(BM_CurrentUser);
KV_BENCH_LIST(BM_ProductPage);
KV_BENCH_LIST(BM_ProductPageDeep);
KV_BENCH_LIST(BM_BarcodeLookup);
KV_BENCH_LIST(BM_SkuLookup);
KV_BENCH_LIST(BM_SearchPage);

}  // namespace

BENCHMARK_MAIN();
