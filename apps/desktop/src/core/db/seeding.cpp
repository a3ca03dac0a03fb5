#include "core/db/seeding.hpp"

#include "core/auth/config.hpp"
#include "core/auth/passwords.hpp"
#include "core/auth/permissions.hpp"
#include "core/catalogue/unit_merge.hpp"
#include "core/db/backfills.hpp"
#include "core/db/defaults.hpp"
#include "core/db/samples.hpp"
#include "core/db/transaction.hpp"
#include "core/util/uuid.hpp"

namespace kv::db {

namespace {

// Each group of start-up steps is written whole or not at all, so an interrupted start
// leaves no half-seeded rows behind for the guards to mistake as done.
template <class Step>
Status in_step_transaction(Connection& conn, Step&& step) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  KV_TRY(step(tx->conn()));
  return tx->commit();
}

Status seed_default_admin(Connection& conn) {
  auto users = conn.query_int("SELECT COUNT(*) FROM users");
  if (!users) return std::move(users).error();
  if (*users != 0) return Ok{};
  // Hashed before the write lock is taken: bcrypt is the slow part.
  auto hash = auth::hash_password(auth::default_admin_password());
  if (!hash) return std::move(hash).error();
  return in_step_transaction(conn, [&](Connection& c) -> Status {
    auto again = c.query_int("SELECT COUNT(*) FROM users");
    if (!again) return std::move(again).error();
    if (*again != 0) return Ok{};
    auto user = c.execute(
        "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, ?, ?, ?)",
        new_uuid(), "admin", *hash, "Administrator", "owner");
    if (!user) return std::move(user).error();
    auto category = c.execute("INSERT INTO categories (id, name, for_type) VALUES (?, ?, ?)",
                              new_uuid(), "Umum", "both");
    if (!category) return std::move(category).error();
    return Ok{};
  });
}

Status seed_samples_when_empty(Connection& conn) {
  auto skip =
      conn.query_int("SELECT COALESCE(skip_sample_products, 0) FROM app_settings WHERE id = 1");
  if (!skip) return std::move(skip).error();
  if (*skip != 0) return Ok{};
  auto products = conn.query_int("SELECT COUNT(*) FROM products");
  if (!products) return std::move(products).error();
  if (*products > 0) return Ok{};
  return seed_sample_catalogue(conn);
}

// Purchase layers cost what their line cost per base unit; the cost records taken from a
// layer follow the layer. Only rows whose value differs are written, so a start over sound
// data writes nothing. The cost records are matched against a compact copy of the layer
// costs: one key lookup per record instead of two, which halves the pass on a large shop.
constexpr std::string_view kRepricePurchaseLayers =
    "UPDATE inventory_layers AS l SET unit_cost = CAST(p.subtotal AS REAL) / p.qty_base "
    "FROM purchase_items AS p "
    "WHERE l.source_type = 'purchase' AND p.id = l.source_id AND p.qty_base > 0 "
    "AND l.unit_cost IS NOT CAST(p.subtotal AS REAL) / p.qty_base";
constexpr std::string_view kCreateLayerCosts =
    "CREATE TEMP TABLE IF NOT EXISTS layer_cost_copy "
    "(id TEXT PRIMARY KEY, unit_cost REAL NOT NULL) WITHOUT ROWID";
constexpr std::string_view kClearLayerCosts = "DELETE FROM temp.layer_cost_copy";
constexpr std::string_view kCopyLayerCosts =
    "INSERT INTO temp.layer_cost_copy (id, unit_cost) "
    "SELECT id, unit_cost FROM inventory_layers WHERE id IS NOT NULL AND unit_cost IS NOT NULL";
constexpr std::string_view kRepriceCostRecords[] = {
    "UPDATE sale_item_costs AS c SET unit_cost = l.unit_cost, "
    "subtotal_cost = c.qty_base * l.unit_cost FROM temp.layer_cost_copy AS l "
    "WHERE l.id = c.layer_id AND (c.unit_cost IS NOT l.unit_cost "
    "OR c.subtotal_cost IS NOT c.qty_base * l.unit_cost)",
    "UPDATE sale_return_item_costs AS c SET unit_cost = l.unit_cost, "
    "subtotal_cost = c.qty_base * l.unit_cost FROM temp.layer_cost_copy AS l "
    "WHERE l.id = c.layer_id AND (c.unit_cost IS NOT l.unit_cost "
    "OR c.subtotal_cost IS NOT c.qty_base * l.unit_cost)",
    "UPDATE purchase_return_item_costs AS c SET unit_cost = l.unit_cost, "
    "subtotal_cost = c.qty_base * l.unit_cost FROM temp.layer_cost_copy AS l "
    "WHERE l.id = c.layer_id AND (c.unit_cost IS NOT l.unit_cost "
    "OR c.subtotal_cost IS NOT c.qty_base * l.unit_cost)",
};

Status repair_layer_costs(Connection& conn) {
  auto layers = conn.execute(kRepricePurchaseLayers);
  if (!layers) return std::move(layers).error();
  KV_TRY(conn.exec(kCreateLayerCosts));
  for (std::string_view sql : {kClearLayerCosts, kCopyLayerCosts}) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  for (std::string_view sql : kRepriceCostRecords) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  auto cleared = conn.execute(kClearLayerCosts);
  if (!cleared) return std::move(cleared).error();
  return Ok{};
}

// Movements of a sale or purchase that is gone. The movements written when a return is
// undone name the return, not a sale or purchase, and are kept as history.
constexpr std::string_view kDeleteOrphanMovements[] = {
    "DELETE FROM stock_movements WHERE reference_id IS NOT NULL "
    "AND ((movement_type = 'sale' AND COALESCE(note, '') <> 'Batalkan retur penjualan') "
    "OR (movement_type = 'return' AND COALESCE(note, '') = 'Penjualan dibatalkan')) "
    "AND NOT EXISTS (SELECT 1 FROM sales s WHERE s.id = stock_movements.reference_id)",
    "DELETE FROM stock_movements WHERE reference_id IS NOT NULL "
    "AND ((movement_type = 'purchase' AND COALESCE(note, '') <> 'Batalkan retur pembelian') "
    "OR (movement_type = 'return' AND COALESCE(note, '') = 'Pembelian dibatalkan')) "
    "AND NOT EXISTS (SELECT 1 FROM purchases p WHERE p.id = stock_movements.reference_id)",
};

Status delete_orphan_movements(Connection& conn) {
  for (std::string_view sql : kDeleteOrphanMovements) {
    auto done = conn.execute(sql);
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

}  // namespace

Status seed_and_repair(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  Connection& c = conn->get();
  KV_TRY(seed_default_admin(c));
  KV_TRY(in_step_transaction(c, seed_samples_when_empty));
  KV_TRY(in_step_transaction(c, [](Connection& t) -> Status {
    KV_TRY(patch_sample_images(t));
    return patch_sample_prices(t);
  }));
  KV_TRY(in_step_transaction(c, seed_default_rows));
  KV_TRY(in_step_transaction(c, auth::seed_role_permissions));
  KV_TRY(in_step_transaction(c, catalogue::merge_all_duplicate_units));
  KV_TRY(in_step_transaction(c, repair_layer_costs));
  KV_TRY(in_step_transaction(c, delete_orphan_movements));
  // Products that start with stock (the samples among them) can be sold without a restart.
  return in_step_transaction(c, create_opening_layers);
}

}  // namespace kv::db
