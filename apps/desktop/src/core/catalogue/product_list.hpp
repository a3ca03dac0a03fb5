// GET /products: active products with their category name, units and tiers; a page object when
// page or limit is given, else the whole list as an array. Units and tiers of the listed
// products come in one query each, whatever the number of products.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// The statements GET /products runs for a query: on a paged list the count, then the list
// (binding `values`, then limit and offset on a paged list), then the units and the tiers of the
// listed products (binding their ids as one JSON array).
struct ProductListSql {
  bool paged = false;  // page or limit given: a page object, else the whole list
  std::int64_t page = 1;
  std::int64_t limit = 25;
  std::int64_t offset = 0;
  std::string count;
  std::string list;
  std::vector<std::string> values;
};
ProductListSql product_list_sql(const ProductListQuery& query);

// The per-product order: base unit first, tiers by sort_order; rowid keeps ties stable.
inline constexpr std::string_view kProductUnitsSql =
    "SELECT * FROM product_units WHERE product_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY product_id, is_base DESC, rowid";
inline constexpr std::string_view kProductTiersSql =
    "SELECT * FROM price_tiers WHERE product_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY product_id, sort_order, rowid";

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

// The whole list (no page or limit) as a text written a batch of products at a time while the
// reader takes it. Which products come, in which order, is read when it opens (their rowids);
// each batch then reads its rows, units and tiers in one read transaction on a connection
// taken for that batch alone, so a slow reader holds no pooled connection.
class ProductListWriter {
 public:
  static Result<std::unique_ptr<ProductListWriter>> open(db::PoolPtr pool,
                                                         const ProductListQuery& query);
  // Appends the next batch of the text; false once it is complete, or on a fault.
  bool next(std::string& out);
  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  ProductListWriter() = default;
  Status write_batch(std::string& out);

  db::PoolPtr pool_;
  std::string batch_sql_;
  std::vector<std::string> values_;
  std::vector<std::int64_t> rowids_;
  std::size_t next_ = 0;  // in rowids_
  bool started_ = false;
  bool first_ = true;
  bool done_ = false;
  bool failed_ = false;
  Error error_;
};

}  // namespace kv::catalogue
