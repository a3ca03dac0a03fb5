#include "core/db/seeding.hpp"

#include "core/auth/permissions.hpp"
#include "core/catalogue/unit_merge.hpp"
#include "core/db/backfills.hpp"
#include "core/db/defaults.hpp"
#include "core/db/samples.hpp"

namespace kv::db {

namespace {

Status seed_default_admin(Connection&) { return Ok{}; }

Status seed_samples_when_empty(Connection& conn) {
  auto skip = conn.query_int("SELECT COALESCE(skip_sample_products, 0) FROM app_settings WHERE id = 1");
  if (!skip) return std::move(skip).error();
  if (*skip != 0) return Ok{};
  auto products = conn.query_int("SELECT COUNT(*) FROM products");
  if (!products) return std::move(products).error();
  if (*products > 0) return Ok{};
  return seed_sample_catalogue(conn);
}

Status repair_layer_costs(Connection&) { return Ok{}; }
Status delete_orphan_movements(Connection&) { return Ok{}; }

}  // namespace

Status seed_and_repair(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  Connection& c = conn->get();
  KV_TRY(seed_default_admin(c));
  KV_TRY(seed_samples_when_empty(c));
  KV_TRY(patch_sample_images(c));
  KV_TRY(patch_sample_prices(c));
  KV_TRY(seed_default_rows(c));
  KV_TRY(auth::seed_role_permissions(c));
  KV_TRY(catalogue::merge_all_duplicate_units(c));
  KV_TRY(repair_layer_costs(c));
  KV_TRY(delete_orphan_movements(c));
  // Products that start with stock (the samples among them) can be sold without a restart.
  return create_opening_layers(c);
}

}  // namespace kv::db
