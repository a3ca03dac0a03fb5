// Makes the data folder of the till benchmark (till_grid.ts): the schema of a first start, then
// the large shop of shop_seed.hpp. Usage: bench_till_shop DATA_DIR [PRODUCTS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shop_seed.hpp"
#include "support/server.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_till_shop DATA_DIR [PRODUCTS]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  { kvtest::Server first(dir); }
  auto written =
      kvbench::write_large_shop(dir / "kelvarind.db", argc > 2 ? std::atoi(argv[2]) : 50'000);
  if (!written) {
    std::fprintf(stderr, "bench_till_shop: %s\n", written.error().message.c_str());
    return 1;
  }
  return 0;
}
