// Request records of the product routes, with their field lists for the strict decoder. Decoding
// checks shape and types only; every content rule belongs to the work functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::catalogue {

struct UnitInput {
  static constexpr std::string_view kName = "UnitInput";
  std::optional<std::string> id;
  std::string unit_name;
  double conversion_factor = 0;
  std::optional<std::string> barcode;
  std::optional<double> price_buy;
  std::optional<double> price_sell;
  bool is_base = false;
  bool is_default_sale = false;

  template <class V>
  void visit(V& v) {
    v("id", id);
    v("unit_name", unit_name);
    v("conversion_factor", conversion_factor);
    v("barcode", barcode);
    v("price_buy", price_buy);
    v("price_sell", price_sell);
    v("is_base", is_base);
    v("is_default_sale", is_default_sale);
  }
};

struct TierInput {
  static constexpr std::string_view kName = "TierInput";
  double min_qty = 0;
  std::optional<double> max_qty;
  double price_per_base_unit = 0;
  std::optional<std::string> label;
  std::optional<std::int64_t> sort_order;

  template <class V>
  void visit(V& v) {
    v("min_qty", min_qty);
    v("max_qty", max_qty);
    v("price_per_base_unit", price_per_base_unit);
    v("label", label);
    v("sort_order", sort_order);
  }
};

// Body of POST /products and PUT /products/{id}.
struct ProductInput {
  static constexpr std::string_view kName = "ProductInput";
  std::string name;
  std::optional<std::string> sku;
  std::string product_type;
  std::optional<std::string> base_unit_name;
  std::optional<double> price_buy_base;
  std::optional<double> price_sell;
  std::optional<double> stock_base;
  std::optional<double> min_stock_base;
  std::optional<std::string> category_id;
  std::optional<std::vector<UnitInput>> units;
  std::optional<std::vector<TierInput>> tiers;

  template <class V>
  void visit(V& v) {
    v("name", name);
    v("sku", sku);
    v("product_type", product_type);
    v("base_unit_name", base_unit_name);
    v("price_buy_base", price_buy_base);
    v("price_sell", price_sell);
    v("stock_base", stock_base);
    v("min_stock_base", min_stock_base);
    v("category_id", category_id);
    v("units", units);
    v("tiers", tiers);
  }
};

// Query string of GET /products (GET /customers reads only `search`). `ids`: product ids
// separated by commas, the products a till's cart holds.
struct ProductListQuery {
  static constexpr std::string_view kName = "ProductListQuery";
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  std::optional<std::string> search;
  std::optional<std::string> category_id;
  std::optional<std::string> barcode;
  std::optional<std::string> product_type;
  std::optional<std::string> ids;

  template <class V>
  void visit(V& v) {
    v("page", page);
    v("limit", limit);
    v("search", search);
    v("category_id", category_id);
    v("barcode", barcode);
    v("product_type", product_type);
    v("ids", ids);
  }
};

// Body of POST /products/{id}/image: base64 text or a data URL.
struct ImageUploadReq {
  static constexpr std::string_view kName = "ImageUploadReq";
  std::string data;
  std::optional<std::string> content_type;

  template <class V>
  void visit(V& v) {
    v("data", data);
    v("content_type", content_type);
  }
};

}  // namespace kv::catalogue
