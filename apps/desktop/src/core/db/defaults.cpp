/*
 * Fills three tables with starting rows and can be run again on a database that has them. Units
 * and categories get a new id on each insert, so a row count decides whether they are added;
 * payment methods have fixed ids, so the insert itself passes over those present. No transaction
 * is opened here: whether rows written before a failure stay is up to the caller.
 */
#include "core/db/defaults.hpp"

#include <cstdint>

#include "core/util/uuid.hpp"

namespace kv::db {

namespace {

struct BuiltInMethod {
  const char* id;
  const char* name;
  std::int64_t is_active;
  std::int64_t is_credit;
  std::int64_t sort_order;
};

// The ids are what a later run matches on: changing one here adds a second row beside the stored
// one, while a changed name, flag or order reaches only databases that lack the id.
constexpr BuiltInMethod kPaymentMethods[] = {
    {"tunai", "Tunai", 1, 0, 10},
    {"transfer", "Transfer", 1, 0, 20},
    {"qris", "QRIS", 1, 0, 30},
    {"gopay", "GoPay", 1, 0, 40},
    {"ovo", "OVO", 1, 0, 50},
    {"dana", "DANA", 1, 0, 60},
    {"shopeepay", "ShopeePay", 0, 0, 70},
    {"linkaja", "LinkAja", 0, 0, 80},
    {"kredit", "Kredit", 1, 1, 90},
};

constexpr const char* kUnitPresets[] = {"pcs",   "kg",     "gram", "liter", "ml",
                                        "botol", "karton", "pack", "dus",   "lusin"};

constexpr const char* kExpenseCategories[] = {"Gaji & Upah", "Listrik & Air",     "Sewa",
                                              "Transport",   "Perlengkapan Toko", "Lain-lain"};

}  // namespace

Status seed_unit_presets(Connection& conn) {
  auto count = conn.query_int("SELECT COUNT(*) FROM unit_presets");
  if (!count) return std::move(count).error();
  // One row is enough to skip: a shop that kept a single preset gets none back, one that deleted
  // them all gets the full list again.
  if (*count > 0) return Ok{};
  for (const char* name : kUnitPresets) {
    (void)conn.execute("INSERT INTO unit_presets (id, name) VALUES (?, ?)", new_uuid(), name);
  }
  return Ok{};
}

Status seed_expense_categories(Connection& conn) {
  auto count = conn.query_int("SELECT COUNT(*) FROM expense_categories");
  if (!count) return std::move(count).error();
  if (*count > 0) return Ok{};
  for (const char* name : kExpenseCategories) {
    auto done = conn.execute(
        "INSERT INTO expense_categories (id, name, is_active) VALUES (?, ?, 1)", new_uuid(), name);
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

Status seed_payment_methods(Connection& conn) {
  for (const auto& method : kPaymentMethods) {
    auto done = conn.execute(
        "INSERT OR IGNORE INTO payment_methods "
        "(id, name, is_active, is_system, is_credit, sort_order) VALUES (?, ?, ?, ?, ?, ?)",
        method.id, method.name, method.is_active, std::int64_t{1}, method.is_credit,
        method.sort_order);
    // OR IGNORE passes over a row that breaks a uniqueness rule and still succeeds, so only other
    // failures, such as a full disk, end the loop here.
    if (!done) return std::move(done).error();
  }
  return Ok{};
}

Status seed_default_rows(Connection& conn) {
  KV_TRY(seed_unit_presets(conn));
  KV_TRY(seed_expense_categories(conn));
  return seed_payment_methods(conn);
}

}  // namespace kv::db
