/*
 * Brings an open, migrated database to the state the program works from, over a single connection.
 * Guards read from the data itself decide what is still to be done, so a later start passes over
 * finished seeding. The order matters: samples come before their patches, and the repairs before
 * the opening layers and the mark that lets later starts skip them. The first failure ends the
 * run, while groups committed before it stay.
 */
#include "core/startup/seeding.hpp"

#include "core/auth/config.hpp"
#include "core/auth/passwords.hpp"
#include "core/auth/permissions.hpp"
#include "core/catalogue/unit_merge.hpp"
#include "core/db/backfills.hpp"
#include "core/db/defaults.hpp"
#include "core/db/transaction.hpp"
#include "core/startup/repairs.hpp"
#include "core/startup/samples.hpp"
#include "core/util/uuid.hpp"

namespace kv::startup {

using db::Connection;

namespace {

// Each group of start-up steps is written whole or not at all, so an interrupted start
// leaves no half-seeded rows behind for the guards to mistake as done.
template <class Step>
Status in_step_transaction(Connection& conn, Step&& step) {
  // The step gets the transaction's connection and must write through it. If it fails, the return
  // comes before the commit.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  KV_TRY(step(tx->conn()));
  return tx->commit();
}

// Creates the first owner and a general category, only while there are no users at all. As both
// share one guard, the category is not created again once a user exists.
Status seed_default_admin(Connection& conn) {
  auto users = conn.query_int("SELECT COUNT(*) FROM users");
  if (!users) return std::move(users).error();
  if (*users != 0) return Ok{};
  // Hashed before the write lock is taken: bcrypt is the slow part.
  auto hash = auth::hash_password(auth::default_admin_password());
  if (!hash) return std::move(hash).error();
  return in_step_transaction(conn, [&](Connection& c) -> Status {
    // Counted again inside the transaction, as another connection may have added a user during the
    // hashing.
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

// One product row of whatever kind, inactive ones included, is enough to stop the samples. The
// setting keeps them out of a shop that has no products.
Status seed_samples_when_empty(Connection& conn) {
  auto skip =
      conn.query_int("SELECT COALESCE(skip_sample_products, 0) FROM app_settings WHERE id = 1");
  if (!skip) return std::move(skip).error();
  if (*skip != 0) return Ok{};
  auto products = conn.query_int("SELECT EXISTS (SELECT 1 FROM products)");
  if (!products) return std::move(products).error();
  if (*products != 0) return Ok{};
  return seed_sample_catalogue(conn);
}

}  // namespace

Status seed_and_repair(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  Connection& c = conn->get();
  KV_TRY(seed_default_admin(c));
  // Read before the samples go in; afterwards it could not tell a shop that had products from one
  // just filled.
  auto had_products = c.query_int("SELECT EXISTS (SELECT 1 FROM products)");
  if (!had_products) return std::move(had_products).error();
  KV_TRY(in_step_transaction(c, seed_samples_when_empty));
  // Finds nothing to do on samples seeded just above, which already have their pictures and
  // prices; it serves rows from earlier starts.
  KV_TRY(in_step_transaction(c, [](Connection& t) -> Status {
    KV_TRY(patch_sample_images(t));
    return patch_sample_prices(t);
  }));
  KV_TRY(in_step_transaction(c, db::seed_default_rows));
  KV_TRY(in_step_transaction(c, auth::seed_role_permissions));
  auto sound = data_known_sound(c);
  if (!sound) return std::move(sound).error();
  if (*sound) {
    // Products that start with stock (the samples) can be sold without a restart.
    if (*had_products == 0) return in_step_transaction(c, db::create_opening_layers);
    return Ok{};
  }
  KV_TRY(in_step_transaction(c, catalogue::merge_all_duplicate_units));
  KV_TRY(in_step_transaction(c, repair_layer_costs));
  KV_TRY(in_step_transaction(c, settle_overpaid_debts));
  KV_TRY(in_step_transaction(c, delete_orphan_movements));
  // The mark commits together with the last step. If a repair or the layers fail, no mark is
  // written and the next start runs all of them again.
  return in_step_transaction(c, [](Connection& t) -> Status {
    KV_TRY(db::create_opening_layers(t));
    return mark_data_sound(t);
  });
}

}  // namespace kv::startup
