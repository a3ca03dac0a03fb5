// GET /products: active products with their category name, units and tiers; a page object when
// page or limit is given, else the whole list as an array. Units and tiers of the listed
// products come in one query each, whatever the number of products.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/catalogue/records.hpp"
#include "core/db/pool.hpp"
#include "core/json/value.hpp"

namespace kv::catalogue {

struct ProductFilter {
  std::string condition;            // over the alias p of products, with ? placeholders
  std::vector<std::string> values;  // bound in order
};

ProductFilter product_filter_sql(const ProductListQuery& query);

// The members of a product row whose query begins with p.id, p.name, p.sku, p.product_type,
// p.base_unit_name, p.price_buy_base, p.price_sell, p.stock_base, p.min_stock_base,
// p.category_id, in that order.
json::Value product_columns_json(const db::Statement& s);

// One unit object per row of a SELECT * on product_units, read by column name.
Result<json::Array> unit_rows_json(db::Statement& rows);
// One tier object per row of a SELECT * on price_tiers, read by column name.
Result<json::Array> tier_rows_json(db::Statement& rows);
// Unit or tier objects by their product_id member, each group in the order given.
std::unordered_map<std::string, json::Array> group_by_product(json::Array rows);

// The reply's compact JSON text, written as json::dump writes the same value.
Result<std::string> list_products(db::Pool& pool, const ProductListQuery& query);

}  // namespace kv::catalogue
