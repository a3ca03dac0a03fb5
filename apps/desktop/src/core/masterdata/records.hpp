// Request records of the master-data routes: bodies of categories, unit presets, customers and
// suppliers, and the customer list's query string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/records.hpp"

namespace kv::masterdata {

// POST /categories, PUT /categories/{id}. Both members are required: a missing `for_type` is
// refused, the column default never applies.
struct CategoryInput {
  static constexpr std::string_view kName = "CategoryInput";
  std::string name;
  std::string for_type;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("for_type", for_type);
  }
};

// POST /unit-presets.
struct UnitPresetInput {
  static constexpr std::string_view kName = "UnitPresetInput";
  std::string name;
  template <class V>
  void visit(V& v) {
    v("name", name);
  }
};

// POST /customers, PUT /customers/{id}. Absent optionals are written as NULL / 0.
struct CustomerInput {
  static constexpr std::string_view kName = "CustomerInput";
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<double> credit_limit;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("phone", phone);
    v("address", address);
    v("credit_limit", credit_limit);
  }
};

// POST /suppliers, PUT /suppliers/{id}. `payment_terms_days` is a whole number (30.0 is
// refused); absent means 30.
struct SupplierInput {
  static constexpr std::string_view kName = "SupplierInput";
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::int64_t> payment_terms_days;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("phone", phone);
    v("address", address);
    v("payment_terms_days", payment_terms_days);
  }
};

// GET /customers reads the product list's query keys, so a query string the product list
// refuses (a bad `page`, a repeated key) is refused here too; only `search` is used.
using CustomerListQuery = catalogue::ProductListQuery;

}  // namespace kv::masterdata
