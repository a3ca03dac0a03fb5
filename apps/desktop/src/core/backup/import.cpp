#include "core/backup/import.hpp"

#include <cstdint>

#include "core/backup/import_products.hpp"
#include "core/backup/import_rows.hpp"
#include "core/catalogue/text_rules.hpp"
#include "core/db/transaction.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::backup {

namespace {

using db::Connection;
using detail::active_flag;
using detail::Counts;
using detail::Written;

// The statements of one list: whether the row with the id bound last already holds the values
// bound before it (no row: the id is unknown), and its insert and update.
struct ListSql {
  std::string_view same;
  std::string_view insert;
  std::string_view update;
};

// A row is written under its own id when it is unknown, over the stored row when that holds
// other values, and under a new id when none is given. `values` are bound after the id in the
// INSERT and before it in the UPDATE and the comparison.
template <class... Values>
Result<Written> upsert(Connection& conn, const ListSql& sql, const std::optional<std::string>& id,
                       const Values&... values) {
  if (id) {
    auto same = conn.query(sql.same, values..., *id);
    if (!same) return std::move(same).error();
    auto found = same->step();
    if (!found) return std::move(found).error();
    if (*found) {
      if (same->col_int(0) == 1) return Written::unchanged;
      auto done = conn.execute(sql.update, values..., *id);
      if (!done) return std::move(done).error();
      return Written::changed;
    }
  }
  auto done = conn.execute(sql.insert, id ? *id : new_uuid(), values...);
  if (!done) return std::move(done).error();
  return Written::added;
}

constexpr ListSql kCategorySql{
    "SELECT name IS ? AND for_type IS ? AND is_active IS ? FROM categories WHERE id = ?",
    "INSERT INTO categories (id, name, for_type, is_active) VALUES (?, ?, ?, ?)",
    "UPDATE categories SET name = ?, for_type = ?, is_active = ? WHERE id = ?"};
constexpr ListSql kExpenseCategorySql{
    "SELECT name IS ? AND is_active IS ? FROM expense_categories WHERE id = ?",
    "INSERT INTO expense_categories (id, name, is_active) VALUES (?, ?, ?)",
    "UPDATE expense_categories SET name = ?, is_active = ? WHERE id = ?"};
constexpr ListSql kCustomerSql{
    "SELECT name IS ? AND phone IS ? AND address IS ? AND credit_limit IS ? FROM customers "
    "WHERE id = ?",
    "INSERT INTO customers (id, name, phone, address, credit_limit) VALUES (?, ?, ?, ?, ?)",
    "UPDATE customers SET name = ?, phone = ?, address = ?, credit_limit = ? WHERE id = ?"};
constexpr ListSql kSupplierSql{
    "SELECT name IS ? AND phone IS ? AND address IS ? AND payment_terms_days IS ? FROM suppliers "
    "WHERE id = ?",
    "INSERT INTO suppliers (id, name, phone, address, payment_terms_days) VALUES (?, ?, ?, ?, ?)",
    "UPDATE suppliers SET name = ?, phone = ?, address = ?, payment_terms_days = ? WHERE id = ?"};
// The preset name's own collation ignores case; a name given in other capitals is a change.
constexpr ListSql kPresetSql{"SELECT name IS ? COLLATE BINARY FROM unit_presets WHERE id = ?",
                             "INSERT INTO unit_presets (id, name) VALUES (?, ?)",
                             "UPDATE unit_presets SET name = ? WHERE id = ?"};

Result<Counts> write_categories(Connection& conn, const BackupImportBody& doc) {
  return detail::write_named_rows(
      doc.categories, [&](const CategoryRow& row, const std::string& name, std::size_t) {
        return upsert(conn, kCategorySql, row.id, name, row.for_type.value_or("both"),
                      active_flag(row.is_active));
      });
}

Result<Counts> write_expense_categories(Connection& conn, const BackupImportBody& doc) {
  return detail::write_named_rows(
      doc.expense_categories,
      [&](const ExpenseCategoryRow& row, const std::string& name, std::size_t) {
        return upsert(conn, kExpenseCategorySql, row.id, name, active_flag(row.is_active));
      });
}

Result<Counts> write_customers(Connection& conn, const BackupImportBody& doc) {
  return detail::write_named_rows(
      doc.customers, [&](const CustomerRow& row, const std::string& name, std::size_t) {
        return upsert(conn, kCustomerSql, row.id, name, catalogue::trim_to_option(row.phone),
                      catalogue::trim_to_option(row.address), row.credit_limit.value_or(0.0));
      });
}

Result<Counts> write_suppliers(Connection& conn, const BackupImportBody& doc) {
  return detail::write_named_rows(
      doc.suppliers, [&](const SupplierRow& row, const std::string& name, std::size_t) {
        return upsert(conn, kSupplierSql, row.id, name, catalogue::trim_to_option(row.phone),
                      catalogue::trim_to_option(row.address),
                      row.payment_terms_days.value_or(std::int64_t{30}));
      });
}

// A preset's name is unique without regard to case: a row whose name another preset holds is
// skipped, whatever its id.
Result<Counts> write_unit_presets(Connection& conn, const BackupImportBody& doc) {
  return detail::write_named_rows(
      doc.unit_presets,
      [&](const PresetRow& row, const std::string& name, std::size_t) -> Result<Written> {
        auto match =
            conn.query("SELECT id FROM unit_presets WHERE name = ? COLLATE NOCASE LIMIT 1", name);
        if (!match) return std::move(match).error();
        auto row_found = match->step();
        if (!row_found) return std::move(row_found).error();
        std::optional<std::string> holder;
        if (*row_found) holder = match->col_text(0);
        if (holder && (!row.id || *holder != *row.id)) return Written::skipped;
        return upsert(conn, kPresetSql, row.id, name);
      });
}

}  // namespace

Status check_import_document(const BackupImportBody& doc) {
  if (doc.version && *doc.version != 1) return bad_request(kUnsupportedVersionText);
  if (doc.products) {
    for (std::size_t i = 0; i < doc.products->size(); ++i) {
      const ProductRow& product = (*doc.products)[i];
      if (trim_unicode_space(product.name).empty()) continue;
      KV_TRY(detail::check_product_numbers(product, i));
    }
  }
  // Two rows of one record: the second would be written over the first.
  KV_TRY(detail::check_repeated_ids("categories", "kategori", doc.categories));
  KV_TRY(detail::check_repeated_ids("unit_presets", "satuan preset", doc.unit_presets));
  KV_TRY(detail::check_repeated_ids("expense_categories", "kategori pengeluaran",
                                    doc.expense_categories));
  KV_TRY(detail::check_repeated_ids("products", "produk", doc.products,
                                    "SKU serta barcode satuannya"));
  KV_TRY(detail::check_repeated_ids("customers", "pelanggan", doc.customers));
  return detail::check_repeated_ids("suppliers", "supplier", doc.suppliers);
}

Result<json::Value> import_backup(db::Pool& pool, const BackupImportBody& doc) {
  KV_TRY(check_import_document(doc));
  struct List {
    const char* key;
    Result<Counts> (*write)(Connection&, const BackupImportBody&);
  };
  // The order matters: a product's category is looked up after this document's categories.
  static constexpr List kLists[] = {
      {"categories", &write_categories},
      {"unit_presets", &write_unit_presets},
      {"expense_categories", &write_expense_categories},
      {"products", nullptr},
      {"customers", &write_customers},
      {"suppliers", &write_suppliers},
  };
  return db::in_transaction(pool, [&](Connection& conn) -> Result<json::Value> {
    // Two products of one code are refused before any row is written.
    auto given_codes = detail::check_product_codes(conn, doc.products);
    if (!given_codes) return std::move(given_codes).error();
    detail::ProductsWritten products;
    json::Value imported = json::Value::object();
    json::Value added = json::Value::object();
    json::Value changed = json::Value::object();
    json::Value unchanged = json::Value::object();
    json::Value skipped = json::Value::object();
    for (const List& list : kLists) {
      auto counts =
          list.write ? list.write(conn, doc) : detail::write_products(conn, doc.products, products);
      if (!counts) return std::move(counts).error();
      // A code given anew that the shop, as now written, holds elsewhere.
      if (!list.write) KV_TRY(detail::check_given_codes(conn, *given_codes, products));
      imported[list.key] = counts->added + counts->changed;
      added[list.key] = counts->added;
      changed[list.key] = counts->changed;
      unchanged[list.key] = counts->unchanged;
      skipped[list.key] = counts->skipped;
    }
    json::Value reply = json::Value::object();
    reply["imported"] = std::move(imported);
    reply["added"] = std::move(added);
    reply["changed"] = std::move(changed);
    reply["unchanged"] = std::move(unchanged);
    reply["skipped"] = std::move(skipped);
    json::Value kept = json::Value::array();
    for (std::string& name : products.units_kept) kept.push_back(std::move(name));
    reply["units_kept"] = std::move(kept);
    reply["message"] = "Restore data berhasil";
    reply["success"] = true;
    return reply;
  });
}

}  // namespace kv::backup
