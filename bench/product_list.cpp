// The product list of a large shop through the real server: 50,000 products with two units
// and two price tiers each; a page, a deep page, a barcode and a code lookup as the till does
// them, and a search. Each is timed beside its bare parts in the same run: the same SQL through
// SQLite's C API in-process (every column of every row read) and a bare loopback request that
// carries a body of the reply's size. Goal: ratio (server / both bare parts) at most 1.5.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bare.hpp"
#include "core/catalogue/product_list.hpp"
#include "core/db/sqlite.hpp"
#include "core/json/parse.hpp"
#include "goal_reporter.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace {

using kv::catalogue::ProductListQuery;

constexpr const char* kFill = R"SQL(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999)
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
                      stock_base)
  SELECT kv_uuid(), printf('Produk %05d', (i * 7919) % 50000), printf('BRG-%05d', i + 1),
         'barang', 'pcs', 1000, 1500, 100 FROM n;
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_sell,
                           is_base, is_default_sale)
  SELECT kv_uuid(), id, 'pcs', 1, printf('899%09d', CAST(substr(sku, 5) AS INTEGER) - 1), 1500,
         1, 1 FROM products WHERE sku GLOB 'BRG-[0-9]*';
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, price_sell,
                           is_base, is_default_sale)
  SELECT kv_uuid(), id, 'dus', 24, printf('898%09d', CAST(substr(sku, 5) AS INTEGER) - 1), 34000,
         0, 0 FROM products WHERE sku GLOB 'BRG-[0-9]*';
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
  SELECT kv_uuid(), id, 10, 1400, 0 FROM products WHERE sku GLOB 'BRG-[0-9]*';
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
  SELECT kv_uuid(), id, 20, 1350, 1 FROM products WHERE sku GLOB 'BRG-[0-9]*';
COMMIT;
ANALYZE;
)SQL";

struct Shop {
  kvtest::TempDir dir;
  std::unique_ptr<kvtest::Server> server;
  std::string token;
  sqlite3* bare_db = nullptr;
  kvbench::BareLoopback loopback;

  ~Shop() {
    sqlite3_close(bare_db);
    server.reset();  // the server process ends with the benchmark
  }
};

Shop* g_shop = nullptr;

bool open_shop(Shop& shop) {
  // The first start creates the schema; the catalogue is then written straight into the file.
  { kvtest::Server first(shop.dir.path()); }
  const std::string file = (shop.dir.path() / "kelvarind.db").string();
  {
    auto conn = kv::db::Connection::open(file);
    if (!conn) return false;
    auto filled = (*conn)->exec(kFill);
    if (!filled) {
      std::fprintf(stderr, "fill: %s\n", filled.error().message.c_str());
      return false;
    }
  }
  shop.server = std::make_unique<kvtest::Server>(shop.dir.path());
  shop.token = kvtest::login(*shop.server);
  return !shop.token.empty() &&
         sqlite3_open_v2(file.c_str(), &shop.bare_db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
}

// Steps a statement to its end reading every column; answers the first column of every row
// when `ids` is asked for.
bool read_all(sqlite3_stmt* stmt, std::string* ids = nullptr) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT) {
        benchmark::DoNotOptimize(sqlite3_column_double(stmt, c));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, c));
      }
    }
    if (ids) {
      ids->append(ids->size() > 1 ? ",\"" : "\"");
      ids->append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      ids->push_back('"');
    }
  }
  return rc == SQLITE_DONE;
}

sqlite3_stmt* prepare(sqlite3* db, std::string_view sql, const std::vector<std::string>& values) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return nullptr;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i) + 1, values[i].data(),
                      static_cast<int>(values[i].size()), SQLITE_STATIC);
  }
  return stmt;
}

// What a list answers: its total (paged lists), the products' ids in order, and the ids of
// their units and tiers, sorted.
struct Listed {
  std::int64_t total = -1;
  std::vector<std::string> products;
  std::vector<std::string> units;
  std::vector<std::string> tiers;
  bool operator==(const Listed&) const = default;
};

// The ids in `text`, the list read_all writes ("[\"a\",\"b\"" and so on; ids hold no quote).
std::vector<std::string> id_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find('"'); at != std::string_view::npos;) {
    std::size_t end = text.find('"', at + 1);
    if (end == std::string_view::npos) break;
    out.emplace_back(text.substr(at + 1, end - at - 1));
    at = text.find('"', end + 1);
  }
  return out;
}

// What the route's SQL costs by itself: count, list, then units and tiers of the listed ids.
// What it answers goes to `out` when given.
bool bare_sql(sqlite3* db, const kv::catalogue::ProductListSql& sql, Listed* out = nullptr) {
  bool ok = true;
  if (sql.paged) {
    sqlite3_stmt* count = prepare(db, sql.count, sql.values);
    ok = count && read_all(count);
    if (out && count) {
      sqlite3_reset(count);
      ok = sqlite3_step(count) == SQLITE_ROW && ok;
      out->total = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
  }
  sqlite3_stmt* list = prepare(db, sql.list, sql.values);
  if (!list) return false;
  if (sql.paged) {
    int next = static_cast<int>(sql.values.size()) + 1;
    sqlite3_bind_int64(list, next, sql.limit);
    sqlite3_bind_int64(list, next + 1, sql.offset);
  }
  std::string ids = "[";
  ok = read_all(list, &ids) && ok;
  sqlite3_finalize(list);
  ids += ']';
  if (out) out->products = id_list(ids);
  if (ids.size() == 2) return ok;
  const std::vector<std::string> id_values{std::move(ids)};  // bound without a copy
  for (std::string_view owned :
       {kv::catalogue::kProductUnitsSql, kv::catalogue::kProductTiersSql}) {
    sqlite3_stmt* stmt = prepare(db, owned, id_values);
    std::string owned_ids = "[";
    ok = stmt && read_all(stmt, out ? &owned_ids : nullptr) && ok;
    sqlite3_finalize(stmt);
    if (out) {
      auto& into = owned == kv::catalogue::kProductUnitsSql ? out->units : out->tiers;
      into = id_list(owned_ids);
      std::sort(into.begin(), into.end());
    }
  }
  return ok;
}

// The same of a reply: a page object, or the whole list as an array.
std::optional<Listed> reply_listed(const std::string& body, bool paged) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(body, fault);
  if (!doc) return std::nullopt;
  kv::json::Value reply = kv::json::to_value(doc->root());
  Listed listed;
  const kv::json::Value* items = &reply;
  if (paged) {
    const kv::json::Value* total = reply.find("total");
    items = reply.find("items");
    if (!total || !total->is_int()) return std::nullopt;
    listed.total = total->as_int();
  }
  if (!items || !items->is_array()) return std::nullopt;
  for (const kv::json::Value& product : items->as_array()) {
    const kv::json::Value* id = product.find("id");
    if (!id || !id->is_string()) return std::nullopt;
    listed.products.push_back(id->as_string());
    for (auto [key, into] :
         {std::pair{"units", &listed.units}, std::pair{"tiers", &listed.tiers}}) {
      const kv::json::Value* owned = product.find(key);
      if (!owned || !owned->is_array()) return std::nullopt;
      for (const kv::json::Value& row : owned->as_array()) {
        const kv::json::Value* row_id = row.find("id");
        if (!row_id || !row_id->is_string()) return std::nullopt;
        into->push_back(row_id->as_string());
      }
    }
  }
  std::sort(listed.units.begin(), listed.units.end());
  std::sort(listed.tiers.begin(), listed.tiers.end());
  return listed;
}

void run_case(benchmark::State& state, const std::string& path, const ProductListQuery& query) {
  Shop& s = *g_shop;
  httplib::Client server = kvbench::keep_alive_client(s.server->port());
  httplib::Client loopback = kvbench::keep_alive_client(s.loopback.port());
  httplib::Headers headers = {{"Authorization", "Bearer " + s.token}};
  const auto sql = kv::catalogue::product_list_sql(query);
  auto first = server.Get(path, headers);
  if (!first || first->status != 200) {
    state.SkipWithError(first ? ("status " + std::to_string(first->status)).c_str() : "no reply");
    return;
  }
  // Before any time is taken: the bare statements answer what the reply holds, and the bare
  // request carries as many bytes.
  Listed bare;
  if (!bare_sql(s.bare_db, sql, &bare) || bare.products.empty() ||
      reply_listed(first->body, sql.paged) != bare) {
    state.SkipWithError("the bare statements do not answer what the reply holds");
    return;
  }
  const std::string bytes_path = "/bytes/" + std::to_string(first->body.size());
  const std::size_t reply_size = first->body.size();
  kvbench::RatioTimer timer;
  bool ok = true;
  for (auto _ : state) {
    timer.real(state, [&] {
      auto res = server.Get(path, headers);
      ok = res && res->status == 200;
    });
    timer.bare("sql", [&] { ok = bare_sql(s.bare_db, sql) && ok; });
    timer.bare("loopback", [&] {
      auto res = loopback.Get(bytes_path);
      ok = res && res->status == 200 && res->body.size() == reply_size && ok;
    });
    if (!ok) {
      state.SkipWithError("a request or the bare SQL failed");
      break;
    }
  }
  timer.report(state);
  state.counters["reply_bytes"] = static_cast<double>(first->body.size());
}

ProductListQuery paged(std::int64_t page, std::int64_t limit) {
  ProductListQuery q;
  q.page = page;
  q.limit = limit;
  return q;
}

ProductListQuery code(const std::string& text) {
  ProductListQuery q;
  q.barcode = text;
  return q;
}

void BM_ProductPage(benchmark::State& state) {
  run_case(state, "/products?page=1&limit=100", paged(1, 100));
}
void BM_ProductPageDeep(benchmark::State& state) {
  run_case(state, "/products?page=400&limit=100", paged(400, 100));
}
void BM_BarcodeLookup(benchmark::State& state) {
  run_case(state, "/products?barcode=898000031337", code("898000031337"));
}
void BM_CodeLookup(benchmark::State& state) {
  run_case(state, "/products?barcode=BRG-31337", code("BRG-31337"));
}
void BM_SearchPage(benchmark::State& state) {
  ProductListQuery q;
  q.search = "Produk 123";
  q.limit = 25;
  run_case(state, "/products?search=Produk%20123&limit=25", q);
}

#define KV_BENCH_LIST(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0)
KV_BENCH_LIST(BM_ProductPage);
KV_BENCH_LIST(BM_ProductPageDeep);
KV_BENCH_LIST(BM_BarcodeLookup);
KV_BENCH_LIST(BM_CodeLookup);
KV_BENCH_LIST(BM_SearchPage);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto shop = std::make_unique<Shop>();
  if (!open_shop(*shop)) {
    std::fprintf(stderr, "could not prepare the shop\n");
    return 1;
  }
  g_shop = shop.get();
  kvbench::GoalReporter reporter({{"BM_", 1.5}});
  int code = kvbench::run_benchmarks(reporter);
  g_shop = nullptr;
  shop.reset();
  return code;
}
