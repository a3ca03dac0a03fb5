// Request records of the backup routes: the master-data document of the import, the restore
// upload and the reset. Every member of the document is optional but the names and a product's
// type; the import applies its own defaults afterwards. The declared order of each record is
// also the order of its array form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::backup {

// An absent id is passed over by check_repeated_ids, while one id on two named rows is refused.
// The name must be present, but one that is blank after trimming only makes write_named_rows skip
// the row.
struct CategoryRow {
  static constexpr std::string_view kName = "CategoryRow";
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> for_type;
  // Optional rather than a plain bool so that absence stays apart from false: active_flag gives 1
  // for absent, null or true, and 0 only for false.
  std::optional<bool> is_active;
  // Hands each member to the visitor by its document key and by reference, so that a decoder can
  // fill it. The order of the calls matters to the array form: here item 0 is the id and item 1
  // the name.
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("for_type", for_type);
    v("is_active", is_active);
  }
};

struct PresetRow {
  static constexpr std::string_view kName = "PresetRow";
  std::optional<std::string> id;
  std::string name;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
  }
};

struct ExpenseCategoryRow {
  static constexpr std::string_view kName = "ExpenseCategoryRow";
  std::optional<std::string> id;
  std::string name;
  std::optional<bool> is_active;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("is_active", is_active);
  }
};

// Has unit_name instead of name, so the helpers in import_rows.hpp that read row.name do not fit
// it; units travel inside their product.
struct UnitRow {
  static constexpr std::string_view kName = "UnitRow";
  std::optional<std::string> id;
  std::string unit_name;
  std::optional<double> conversion_factor;
  std::optional<std::string> barcode;
  std::optional<double> price_buy;
  std::optional<double> price_sell;
  std::optional<bool> is_base;
  std::optional<bool> is_default_sale;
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

struct TierRow {
  static constexpr std::string_view kName = "TierRow";
  std::optional<double> min_qty;
  std::optional<double> max_qty;
  std::optional<double> price_per_base_unit;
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

struct ProductRow {
  static constexpr std::string_view kName = "ProductRow";
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> sku;
  std::string product_type;
  std::optional<std::string> base_unit_name;
  std::optional<double> price_buy_base;
  // Kept in step with the base unit's price by agree_prices. With both stored at 1000, a row
  // giving 1200 here and 1000 on the unit ends with both at 1200; giving 1200 and 1300 is refused.
  std::optional<double> price_sell;
  std::optional<double> stock_base;
  std::optional<double> min_stock_base;
  std::optional<std::string> category_id;
  std::optional<bool> is_active;
  // For a stored goods product an empty list means the same as an absent one, so sending [] does
  // not delete its units.
  std::optional<std::vector<UnitRow>> units;
  std::optional<std::vector<TierRow>> tiers;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("sku", sku);
    v("product_type", product_type);
    v("base_unit_name", base_unit_name);
    v("price_buy_base", price_buy_base);
    v("price_sell", price_sell);
    v("stock_base", stock_base);
    v("min_stock_base", min_stock_base);
    v("category_id", category_id);
    v("is_active", is_active);
    v("units", units);
    v("tiers", tiers);
  }
};

struct CustomerRow {
  static constexpr std::string_view kName = "CustomerRow";
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<double> credit_limit;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("phone", phone);
    v("address", address);
    v("credit_limit", credit_limit);
  }
};

struct SupplierRow {
  static constexpr std::string_view kName = "SupplierRow";
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::int64_t> payment_terms_days;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("phone", phone);
    v("address", address);
    v("payment_terms_days", payment_terms_days);
  }
};

// Body of POST /backup/import.
struct BackupImportBody {
  static constexpr std::string_view kName = "BackupImportBody";
  std::optional<std::int64_t> version;
  // A document may carry just some of the lists: for an absent one write_named_rows returns zero
  // counts and check_repeated_ids passes.
  std::optional<std::vector<CategoryRow>> categories;
  std::optional<std::vector<PresetRow>> unit_presets;
  std::optional<std::vector<ExpenseCategoryRow>> expense_categories;
  std::optional<std::vector<ProductRow>> products;
  std::optional<std::vector<CustomerRow>> customers;
  std::optional<std::vector<SupplierRow>> suppliers;
  template <class V>
  void visit(V& v) {
    v("version", version);
    v("categories", categories);
    v("unit_presets", unit_presets);
    v("expense_categories", expense_categories);
    v("products", products);
    v("customers", customers);
    v("suppliers", suppliers);
  }
};

// Body of POST /database/restore: the archive as standard base64.
struct DatabaseRestoreBody {
  static constexpr std::string_view kName = "DatabaseRestoreBody";
  // Decoded from a copy of the body in which the archive text is cut to an empty string.
  // find_archive_text uses this value only when the cut did not fall on this member; otherwise it
  // answers with the text's position.
  std::string data_base64;
  template <class V>
  void visit(V& v) {
    // Must stay the first member visited and keep this key: Scanner cuts the value of data_base64
    // in an object, but item 0 in an array.
    v("data_base64", data_base64);
  }
};

// Body of POST /database/reset: the calling owner's own password.
struct ClearDatabaseReq {
  static constexpr std::string_view kName = "ClearDatabaseReq";
  // Checked without its outer white space, so " abc " counts as "abc"; a blank one is refused
  // before the database is asked.
  std::string password;
  template <class V>
  void visit(V& v) {
    v("password", password);
  }
};

}  // namespace kv::backup
