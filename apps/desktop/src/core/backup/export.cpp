#include "core/backup/export.hpp"

#include <chrono>
#include <string>
#include <unordered_map>

#include "core/catalogue/product_list.hpp"
#include "core/db/transaction.hpp"
#include "core/util/clock.hpp"

namespace kv::backup {

namespace {

constexpr std::string_view kStoreSql =
    "SELECT store_name, store_address FROM app_settings WHERE id = 1";
constexpr std::string_view kCategoriesSql =
    "SELECT id, name, for_type, COALESCE(is_active, 1) FROM categories ORDER BY name";
constexpr std::string_view kPresetsSql = "SELECT id, name FROM unit_presets ORDER BY name";
constexpr std::string_view kExpenseCategoriesSql =
    "SELECT id, name, is_active FROM expense_categories ORDER BY name";
constexpr std::string_view kProductsSql =
    "SELECT p.id, p.name, p.sku, p.product_type, p.base_unit_name, p.price_buy_base, "
    "p.price_sell, p.stock_base, p.min_stock_base, p.category_id, c.name, p.is_active "
    "FROM products p LEFT JOIN categories c ON c.id = p.category_id ORDER BY p.name";
// Every product's units and tiers in one statement each, in each product's own order.
constexpr std::string_view kUnitsSql =
    "SELECT * FROM product_units ORDER BY product_id, is_base DESC, rowid";
constexpr std::string_view kTiersSql =
    "SELECT * FROM price_tiers ORDER BY product_id, sort_order, rowid";
constexpr std::string_view kCustomersSql =
    "SELECT id, name, phone, address, credit_limit FROM customers ORDER BY name";
constexpr std::string_view kSuppliersSql =
    "SELECT id, name, phone, address, payment_terms_days FROM suppliers ORDER BY name";

bool flag(const db::Statement& s, int col) {
  return !s.is_null(col) && s.col_int(col) == 1;
}

template <class RowToJson>
Result<json::Array> rows_json(db::Statement& rows, RowToJson&& to_json) {
  json::Array out;
  for (;;) {
    auto row = rows.step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    out.push_back(to_json(static_cast<const db::Statement&>(rows)));
  }
}

Result<json::Array> list(db::Connection& conn, std::string_view sql,
                         Result<json::Array> (*to_json)(db::Statement&)) {
  auto stmt = conn.query(sql);
  if (!stmt) return std::move(stmt).error();
  return to_json(*stmt);
}

// Unit or tier records grouped by their product.
Result<std::unordered_map<std::string, json::Array>> by_product(
    db::Connection& conn, std::string_view sql, Result<json::Array> (*to_json)(db::Statement&)) {
  auto rows = list(conn, sql, to_json);
  if (!rows) return std::move(rows).error();
  return catalogue::group_by_product(std::move(rows).value());
}

json::Array take(std::unordered_map<std::string, json::Array>& grouped, const std::string& id) {
  auto it = grouped.find(id);
  return it == grouped.end() ? json::Array{} : std::move(it->second);
}

Result<json::Array> product_records(db::Connection& conn) {
  auto units = by_product(conn, kUnitsSql, &catalogue::unit_rows_json);
  if (!units) return std::move(units).error();
  auto tiers = by_product(conn, kTiersSql, &catalogue::tier_rows_json);
  if (!tiers) return std::move(tiers).error();
  auto stmt = conn.query(kProductsSql);
  if (!stmt) return std::move(stmt).error();
  return rows_json(*stmt, [&](const db::Statement& s) {
    json::Value p = catalogue::product_columns_json(s);
    const std::string id = p.find("id")->as_string();
    p["category_name"] = s.col_opt_text(10);
    p["is_active"] = flag(s, 11);
    p["units"] = take(*units, id);
    p["tiers"] = take(*tiers, id);
    return p;
  });
}

}  // namespace

Result<json::Array> backup_category_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)},
                                    {"name", s.col_text(1)},
                                    {"for_type", s.col_text(2)},
                                    {"is_active", flag(s, 3)}});
  });
}

Result<json::Array> backup_unit_preset_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)}, {"name", s.col_text(1)}});
  });
}

Result<json::Array> backup_expense_category_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(
        json::Object{{"id", s.col_text(0)}, {"name", s.col_text(1)}, {"is_active", flag(s, 2)}});
  });
}

Result<json::Array> backup_customer_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)},
                                    {"name", s.col_text(1)},
                                    {"phone", s.col_opt_text(2)},
                                    {"address", s.col_opt_text(3)},
                                    {"credit_limit", s.col_double(4)}});
  });
}

Result<json::Array> backup_supplier_rows_json(db::Statement& rows) {
  return rows_json(rows, [](const db::Statement& s) {
    return json::Value(json::Object{{"id", s.col_text(0)},
                                    {"name", s.col_text(1)},
                                    {"phone", s.col_opt_text(2)},
                                    {"address", s.col_opt_text(3)},
                                    {"payment_terms_days", s.col_int(4)}});
  });
}

Result<json::Value> export_backup(db::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  auto snapshot = db::ReadTransaction::begin(lease->get());
  if (!snapshot) return std::move(snapshot).error();
  db::Connection& conn = snapshot->conn();

  json::Value doc = json::Value::object();
  {
    auto store = conn.query(kStoreSql);
    if (!store) return std::move(store).error();
    auto row = store->step();
    if (!row) return std::move(row).error();
    if (!*row) return internal_error(std::string(db::kNoRowsText));
    doc["store_name"] = store->col_text(0);
    doc["store_address"] = store->col_opt_text(1).value_or("");
  }
  struct Section {
    const char* key;
    std::string_view sql;
    Result<json::Array> (*to_json)(db::Statement&);
  };
  const Section sections[] = {
      {"categories", kCategoriesSql, &backup_category_rows_json},
      {"unit_presets", kPresetsSql, &backup_unit_preset_rows_json},
      {"expense_categories", kExpenseCategoriesSql, &backup_expense_category_rows_json},
      {"customers", kCustomersSql, &backup_customer_rows_json},
      {"suppliers", kSuppliersSql, &backup_supplier_rows_json},
  };
  for (const Section& section : sections) {
    auto rows = list(conn, section.sql, section.to_json);
    if (!rows) return std::move(rows).error();
    doc[section.key] = std::move(rows).value();
  }
  auto products = product_records(conn);
  if (!products) return std::move(products).error();
  doc["products"] = std::move(products).value();
  doc["exported_at"] = rfc3339_utc(std::chrono::system_clock::now());
  doc["version"] = 1;
  return doc;
}

}  // namespace kv::backup
