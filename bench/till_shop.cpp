// Makes the data folder of the till benchmark (till_grid.ts): the schema of a first start, then
// the large shop of shop_seed.hpp. Usage: bench_till_shop DATA_DIR [PRODUCTS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/sqlite.hpp"
#include "core/db/transaction.hpp"
#include "shop_seed.hpp"
#include "support/server.hpp"

namespace {

int fail(const char* what, const kv::Error& error) {
  std::fprintf(stderr, "bench_till_shop: %s: %s\n", what, error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_till_shop DATA_DIR [PRODUCTS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int products = argc > 2 ? std::atoi(argv[2]) : 50'000;
  { kvtest::Server first(dir); }
  auto conn = kv::db::Connection::open((dir / "kelvarind.db").string());
  if (!conn) return fail("open", conn.error());
  auto tx = kv::db::Transaction::begin(**conn);
  if (!tx) return fail("begin", tx.error());
  if (auto s = kvbench::seed_large_shop(**conn, products); !s) return fail("seed", s.error());
  if (auto s = tx->commit(); !s) return fail("commit", s.error());
  if (auto s = (*conn)->exec("ANALYZE"); !s) return fail("analyze", s.error());
  return 0;
}
