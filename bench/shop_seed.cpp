/*
 * Fills a shop database with a reproducible catalogue of any size, using three INSERT ... SELECT
 * statements over one recursive row counter. Products, units and tiers derive their ids from the
 * same counter, so they link up without lookups. One entry point works inside the caller's
 * transaction; the other opens a file and wraps it.
 */
#include "shop_seed.hpp"

#include "core/db/transaction.hpp"

namespace kvbench {

namespace {

// Ids are UUID-shaped and deterministic: the row number in the last group, the kind in the
// second (0 product, 1 pcs, 2 dus, 3 and 4 tiers). ?1 is the number of products.
#define KV_ROWS "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
#define KV_PRODUCT_ID "printf('%08x-0000-4000-8000-%012x', i, i)"

// Names stay distinct while the count is no multiple of the prime 7919: with 50,000 products, row
// 1 is "Produk 07919" but BRG-00002.
constexpr std::string_view kProducts = KV_ROWS
    "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, "
    "price_sell, stock_base) SELECT " KV_PRODUCT_ID
    ", printf('Produk %05d', (i * 7919) % ?1), "
    "printf('BRG-%05d', i + 1), 'barang', 'pcs', 1000, 1500, 100 FROM n";

constexpr std::string_view kUnits = KV_ROWS
    "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, barcode, "
    "price_sell, is_base, is_default_sale) "
    "SELECT printf('%08x-0001-4000-8000-%012x', i, i), " KV_PRODUCT_ID
    ", 'pcs', 1, printf('899%09d', i), 1500, 1, 1 FROM n UNION ALL "
    "SELECT printf('%08x-0002-4000-8000-%012x', i, i), " KV_PRODUCT_ID
    ", 'dus', 24, printf('898%09d', i), 34000, 0, 0 FROM n";

// For t = 0 and 1 this gives 1400 from 10 units and 1350 from 20, with id kinds 3 and 4.
constexpr std::string_view kTiers = KV_ROWS
    "INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order) "
    "SELECT printf('%08x-%04x-4000-8000-%012x', i, 3 + t, i), " KV_PRODUCT_ID
    ", 10.0 * (t + 1), 1400.0 - 50 * t, t FROM n, (SELECT 0 AS t UNION ALL SELECT 1)";

#undef KV_ROWS
#undef KV_PRODUCT_ID

}  // namespace

// Stops at the first failing statement; rows already inserted are left to the caller's
// transaction.
kv::Status seed_large_shop(kv::db::Connection& conn, int products) {
  for (std::string_view sql : {kProducts, kUnits, kTiers}) {
    if (auto done = conn.execute(sql, products); !done) return std::move(done).error();
  }
  return {};
}

// ANALYZE follows the commit, so its failure is returned with the rows already stored.
kv::Status write_large_shop(const std::filesystem::path& db_file, int products) {
  auto conn = kv::db::Connection::open(db_file.string());
  if (!conn) return std::move(conn).error();
  auto tx = kv::db::Transaction::begin(**conn);
  if (!tx) return std::move(tx).error();
  if (auto s = seed_large_shop(**conn, products); !s) return s;
  if (auto s = tx->commit(); !s) return s;
  return (*conn)->exec("ANALYZE");
}

}  // namespace kvbench
