#include "core/backup/import.hpp"

#include <cmath>
#include <cstdint>
#include <map>

#include "core/catalogue/product_parts.hpp"
#include "core/catalogue/product_units.hpp"
#include "core/catalogue/text_rules.hpp"
#include "core/db/backfills.hpp"
#include "core/db/transaction.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::backup {

namespace {

using catalogue::trim_to_option;
using db::Connection;

enum class Table { categories, unit_presets, expense_categories, products, customers, suppliers };

std::string_view exists_sql(Table table) {
  switch (table) {
    case Table::categories:
      return "SELECT 1 FROM categories WHERE id = ? LIMIT 1";
    case Table::unit_presets:
      return "SELECT 1 FROM unit_presets WHERE id = ? LIMIT 1";
    case Table::expense_categories:
      return "SELECT 1 FROM expense_categories WHERE id = ? LIMIT 1";
    case Table::products:
      return "SELECT 1 FROM products WHERE id = ? LIMIT 1";
    case Table::customers:
      return "SELECT 1 FROM customers WHERE id = ? LIMIT 1";
    case Table::suppliers:
      return "SELECT 1 FROM suppliers WHERE id = ? LIMIT 1";
  }
  return {};
}

template <class... Args>
Result<bool> has_row(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.query(sql, args...);
  if (!stmt) return std::move(stmt).error();
  return stmt->step();
}

Result<bool> record_exists(Connection& conn, Table table, const std::string& id) {
  return has_row(conn, exists_sql(table), id);
}

std::int64_t active_flag(const std::optional<bool>& is_active) {
  return is_active.value_or(true) ? 1 : 0;
}

std::string product_type_of(const ProductRow& row) {
  return row.product_type == "jasa" ? "jasa" : "barang";
}

// What became of the rows of one list.
struct Counts {
  std::int64_t added = 0;
  std::int64_t changed = 0;
  std::int64_t skipped = 0;
};

enum class Written { added, changed, skipped };

void count(Counts& counts, Written written) {
  switch (written) {
    case Written::added:
      ++counts.added;
      break;
    case Written::changed:
      ++counts.changed;
      break;
    case Written::skipped:
      ++counts.skipped;
      break;
  }
}

// The rows of one list are written under their own id when it is unknown, over the stored row
// when it is known, and under a new id when none is given. `values` are bound after the id in
// the INSERT and before it in the UPDATE.
template <class... Values>
Result<Written> upsert(Connection& conn, Table table, const std::optional<std::string>& id,
                       std::string_view insert_sql, std::string_view update_sql,
                       const Values&... values) {
  if (id) {
    auto found = record_exists(conn, table, *id);
    if (!found) return std::move(found).error();
    if (*found) {
      auto done = conn.execute(update_sql, values..., *id);
      if (!done) return std::move(done).error();
      return Written::changed;
    }
  }
  auto done = conn.execute(insert_sql, id ? *id : new_uuid(), values...);
  if (!done) return std::move(done).error();
  return Written::added;
}

// Runs `write` for every row with a name that is not blank, passing the trimmed name and the
// row's position in its list; a blank name skips the row.
template <class Row, class Write>
Result<Counts> write_named_rows(const std::optional<std::vector<Row>>& rows, Write&& write) {
  Counts counts;
  if (!rows) return counts;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const Row& row = (*rows)[i];
    std::string name(trim_unicode_space(row.name));
    if (name.empty()) {
      ++counts.skipped;
      continue;
    }
    auto written = write(row, name, i);
    if (!written) return std::move(written).error();
    count(counts, *written);
  }
  return counts;
}

Result<Counts> write_categories(Connection& conn, const BackupImportBody& doc) {
  return write_named_rows(
      doc.categories, [&](const CategoryRow& row, const std::string& name, std::size_t) {
        return upsert(conn, Table::categories, row.id,
                      "INSERT INTO categories (id, name, for_type, is_active) VALUES (?, ?, ?, ?)",
                      "UPDATE categories SET name = ?, for_type = ?, is_active = ? WHERE id = ?",
                      name, row.for_type.value_or("both"), active_flag(row.is_active));
      });
}

Result<Counts> write_expense_categories(Connection& conn, const BackupImportBody& doc) {
  return write_named_rows(doc.expense_categories, [&](const ExpenseCategoryRow& row,
                                                      const std::string& name, std::size_t) {
    return upsert(conn, Table::expense_categories, row.id,
                  "INSERT INTO expense_categories (id, name, is_active) VALUES (?, ?, ?)",
                  "UPDATE expense_categories SET name = ?, is_active = ? WHERE id = ?", name,
                  active_flag(row.is_active));
  });
}

Result<Counts> write_customers(Connection& conn, const BackupImportBody& doc) {
  return write_named_rows(
      doc.customers, [&](const CustomerRow& row, const std::string& name, std::size_t) {
        return upsert(conn, Table::customers, row.id,
                      "INSERT INTO customers (id, name, phone, address, credit_limit) "
                      "VALUES (?, ?, ?, ?, ?)",
                      "UPDATE customers SET name = ?, phone = ?, address = ?, credit_limit = ? "
                      "WHERE id = ?",
                      name, trim_to_option(row.phone), trim_to_option(row.address),
                      row.credit_limit.value_or(0.0));
      });
}

Result<Counts> write_suppliers(Connection& conn, const BackupImportBody& doc) {
  return write_named_rows(doc.suppliers, [&](const SupplierRow& row, const std::string& name,
                                             std::size_t) {
    return upsert(conn, Table::suppliers, row.id,
                  "INSERT INTO suppliers (id, name, phone, address, payment_terms_days) "
                  "VALUES (?, ?, ?, ?, ?)",
                  "UPDATE suppliers SET name = ?, phone = ?, address = ?, payment_terms_days = ? "
                  "WHERE id = ?",
                  name, trim_to_option(row.phone), trim_to_option(row.address),
                  row.payment_terms_days.value_or(std::int64_t{30}));
  });
}

// A preset's name is unique without regard to case: a row whose name another preset holds is
// skipped, whatever its id.
Result<Counts> write_unit_presets(Connection& conn, const BackupImportBody& doc) {
  return write_named_rows(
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
        return upsert(conn, Table::unit_presets, row.id,
                      "INSERT INTO unit_presets (id, name) VALUES (?, ?)",
                      "UPDATE unit_presets SET name = ? WHERE id = ?", name);
      });
}

// The units a goods row asks for: its list, else one base unit after base_unit_name, else none.
std::vector<catalogue::UnitInput> wanted_units(const ProductRow& row,
                                               const std::optional<std::string>& base_unit_name,
                                               double price_sell) {
  std::vector<catalogue::UnitInput> units;
  if (row.units) {
    for (const UnitRow& given : *row.units) {
      catalogue::UnitInput unit;
      unit.id = given.id;
      unit.unit_name = std::string(trim_unicode_space(given.unit_name));
      unit.conversion_factor = given.conversion_factor.value_or(1.0);
      unit.barcode = trim_to_option(given.barcode);
      unit.price_buy = given.price_buy;
      unit.price_sell = given.price_sell;
      unit.is_base = given.is_base.value_or(false);
      unit.is_default_sale = given.is_default_sale.value_or(unit.is_base);
      units.push_back(std::move(unit));
    }
  } else if (base_unit_name) {
    catalogue::UnitInput unit;
    unit.unit_name = *base_unit_name;
    unit.conversion_factor = 1;
    unit.price_buy = row.price_buy_base;
    unit.price_sell = price_sell;
    unit.is_base = true;
    unit.is_default_sale = true;
    units.push_back(std::move(unit));
  }
  return units;
}

Status replace_tiers(Connection& conn, const std::string& product_id,
                     const std::optional<std::vector<TierRow>>& tiers) {
  auto cleared = conn.execute("DELETE FROM price_tiers WHERE product_id = ?", product_id);
  if (!cleared) return std::move(cleared).error();
  if (!tiers) return Ok{};
  std::int64_t position = 0;
  for (const TierRow& tier : *tiers) {
    auto done = conn.execute(
        "INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, "
        "sort_order) VALUES (?, ?, ?, ?, ?, ?, ?)",
        new_uuid(), product_id, tier.min_qty.value_or(1.0), tier.max_qty,
        tier.price_per_base_unit.value_or(0.0), trim_to_option(tier.label),
        tier.sort_order.value_or(position));
    if (!done) return std::move(done).error();
    ++position;
  }
  return Ok{};
}

// A category id that names no category is dropped, never refused.
Result<std::optional<std::string>> known_category(Connection& conn,
                                                  const std::optional<std::string>& id) {
  if (!id || trim_unicode_space(*id).empty()) return std::optional<std::string>{};
  auto found = has_row(conn, "SELECT 1 FROM categories WHERE id = ?", *id);
  if (!found) return std::move(found).error();
  return *found ? id : std::optional<std::string>{};
}

// Echoed ids are cut: a refusal never repeats a whole value.
std::string shown(const std::string& text) {
  std::string_view prefix = utf8_prefix(text, kEchoLimit);
  return prefix.size() < text.size() ? std::string(prefix) + "..." : text;
}

// A unit id the document gives must be this product's: one of another product's units would
// break the unit's primary key, and one given twice in this product would make two units one.
// The refusal names the unit by its place in the document (products[i].units[j]).
Status check_unit_ids(Connection& conn, const std::string& product_id,
                      const std::vector<catalogue::UnitInput>& units, std::size_t product_index) {
  auto ids = catalogue::unit_ids_to_write(conn, product_id, units);
  if (!ids) return std::move(ids).error();
  std::map<std::string, std::size_t> seen;
  for (std::size_t j = 0; j < ids->size(); ++j) {
    const auto& id = (*ids)[j];
    if (!id) continue;
    const std::string where = "products[" + std::to_string(product_index) + "].units[" +
                              std::to_string(j) + "]: Satuan \"" + shown(units[j].unit_name) +
                              "\" memakai id \"" + shown(*id) + "\"";
    auto [first, fresh] = seen.emplace(*id, j);
    if (!fresh) {
      return bad_request(where + " yang sudah dipakai satuan \"" +
                         shown(units[first->second].unit_name) +
                         "\" di produk ini. Kosongkan id salah satunya agar dibuat sebagai "
                         "satuan baru.");
    }
    auto owner = conn.query(
        "SELECT u.unit_name, p.name FROM product_units u JOIN products p ON p.id = u.product_id "
        "WHERE u.id = ? AND u.product_id <> ?",
        *id, product_id);
    if (!owner) return std::move(owner).error();
    auto found = owner->step();
    if (!found) return std::move(found).error();
    if (*found) {
      return bad_request(where + " milik satuan \"" + shown(owner->col_text(0)) + "\" produk \"" +
                         shown(owner->col_text(1)) +
                         "\". Kosongkan id satuan ini agar dibuat sebagai satuan baru.");
    }
  }
  return Ok{};
}

Result<Written> write_product(Connection& conn, const ProductRow& row, const std::string& name,
                              std::size_t index) {
  const std::string type = product_type_of(row);
  const double price_sell = row.price_sell.value_or(0.0);
  const auto sku = trim_to_option(row.sku);
  const auto base_unit_name = trim_to_option(row.base_unit_name);
  auto category = known_category(conn, row.category_id);
  if (!category) return std::move(category).error();

  bool exists = false;
  if (row.id) {
    auto found = record_exists(conn, Table::products, *row.id);
    if (!found) return std::move(found).error();
    exists = *found;
  }
  const std::string id = row.id ? *row.id : new_uuid();
  if (exists) {
    // Stock that cost layers hold moves only through documents: the layers and the figure must
    // stay equal, so a product with layers keeps its stock.
    auto done = conn.execute(
        "UPDATE products SET name = ?, sku = ?, base_unit_name = ?, price_buy_base = ?, "
        "price_sell = ?, stock_base = CASE WHEN EXISTS (SELECT 1 FROM inventory_layers l "
        "WHERE l.product_id = products.id) THEN stock_base ELSE ? END, min_stock_base = ?, "
        "category_id = ?, is_active = ?, updated_at = datetime('now') WHERE id = ?",
        name, sku, base_unit_name, row.price_buy_base, price_sell, row.stock_base,
        row.min_stock_base, *category, active_flag(row.is_active), id);
    if (!done) return std::move(done).error();
  } else {
    auto done = conn.execute(
        "INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, "
        "price_sell, stock_base, min_stock_base, category_id, is_active) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, name, sku, type, base_unit_name, row.price_buy_base, price_sell, row.stock_base,
        row.min_stock_base, *category, active_flag(row.is_active));
    if (!done) return std::move(done).error();
  }
  const Written written = exists ? Written::changed : Written::added;
  if (type != "barang") return written;
  // Units are matched to the stored ones as the product form does, so that document lines keep
  // their unit; dropping a unit that a line names refuses the import.
  auto units = wanted_units(row, base_unit_name, price_sell);
  KV_TRY(check_unit_ids(conn, id, units, index));
  KV_TRY(catalogue::replace_product_units(conn, id, units, std::nullopt, std::nullopt));
  KV_TRY(replace_tiers(conn, id, row.tiers));
  return written;
}

Result<Counts> write_products(Connection& conn, const BackupImportBody& doc) {
  auto count = write_named_rows(
      doc.products, [&](const ProductRow& row, const std::string& name, std::size_t index) {
        return write_product(conn, row, name, index);
      });
  if (!count) return count;
  // New and layer-less goods with stock are sold from an opening layer at once.
  KV_TRY(db::create_opening_layers(conn));
  return count;
}

// The product form's number rules (core/util/number_rules.hpp) on one product of the document.
Status check_product_numbers(const ProductRow& product) {
  using numbers::absent_or;
  if (!absent_or(product.price_buy_base, numbers::money_ok)) {
    return bad_request(catalogue::kBadBuyPriceText);
  }
  if (!absent_or(product.price_sell, numbers::money_ok)) {
    return bad_request(catalogue::kBadSellPriceText);
  }
  if (!absent_or(product.stock_base, numbers::stock_figure_ok)) {
    return bad_request(catalogue::kBadStockText);
  }
  if (!absent_or(product.min_stock_base, numbers::stock_figure_ok)) {
    return bad_request(catalogue::kBadMinStockText);
  }
  if (product.tiers) {
    for (const TierRow& tier : *product.tiers) {
      if (!absent_or(tier.price_per_base_unit, numbers::money_ok)) {
        return bad_request(catalogue::kBadSellPriceText);
      }
      if (!absent_or(tier.min_qty, numbers::stock_figure_ok) ||
          !absent_or(tier.max_qty, numbers::stock_figure_ok)) {
        return bad_request(catalogue::kBadTierQtyText);
      }
    }
  }
  if (product_type_of(product) != "barang" || !product.units) return Ok{};
  for (const UnitRow& unit : *product.units) {
    if (trim_unicode_space(unit.unit_name).empty()) continue;
    // A factor of 0 would sell the unit without taking any stock.
    double factor = unit.conversion_factor.value_or(1.0);
    if (!std::isfinite(factor) || factor <= 0) return bad_request(catalogue::kBadFactorText);
    if (!numbers::factor_ok(factor)) return bad_request(std::string(numbers::kFactorRangeText));
    if (!absent_or(unit.price_buy, numbers::money_ok)) {
      return bad_request(catalogue::kBadBuyPriceText);
    }
    if (!absent_or(unit.price_sell, numbers::money_ok)) {
      return bad_request(catalogue::kBadSellPriceText);
    }
  }
  return Ok{};
}

}  // namespace

Status check_import_document(const BackupImportBody& doc) {
  if (doc.version && *doc.version != 1) return bad_request(kUnsupportedVersionText);
  if (!doc.products) return Ok{};
  for (const ProductRow& product : *doc.products) {
    if (trim_unicode_space(product.name).empty()) continue;
    KV_TRY(check_product_numbers(product));
  }
  return Ok{};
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
      {"products", &write_products},
      {"customers", &write_customers},
      {"suppliers", &write_suppliers},
  };
  return db::in_transaction(pool, [&](Connection& conn) -> Result<json::Value> {
    json::Value imported = json::Value::object();
    json::Value added = json::Value::object();
    json::Value changed = json::Value::object();
    json::Value skipped = json::Value::object();
    for (const List& list : kLists) {
      auto counts = list.write(conn, doc);
      if (!counts) return std::move(counts).error();
      imported[list.key] = counts->added + counts->changed;
      added[list.key] = counts->added;
      changed[list.key] = counts->changed;
      skipped[list.key] = counts->skipped;
    }
    json::Value reply = json::Value::object();
    reply["imported"] = std::move(imported);
    reply["added"] = std::move(added);
    reply["changed"] = std::move(changed);
    reply["skipped"] = std::move(skipped);
    reply["message"] = "Restore data berhasil";
    reply["success"] = true;
    return reply;
  });
}

}  // namespace kv::backup
