// Request records of the stock correction and stock usage routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::stock {

// POST /stock-adjustments. `qty_after` is the counted quantity in the product's base unit.
struct CreateStockAdjustmentInput {
  static constexpr std::string_view kName = "CreateStockAdjustmentInput";
  std::string product_id;
  double qty_after = 0;
  std::string reason;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("qty_after", qty_after);
    v("reason", reason);
    v("note", note);
  }
};

// PUT /stock-adjustments/{id}: the product of a correction never changes.
struct UpdateStockAdjustmentInput {
  static constexpr std::string_view kName = "UpdateStockAdjustmentInput";
  double qty_after = 0;
  std::string reason;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("qty_after", qty_after);
    v("reason", reason);
    v("note", note);
  }
};

// POST /stock-usages.
struct CreateStockUsageInput {
  static constexpr std::string_view kName = "CreateStockUsageInput";
  std::string product_id;
  double qty_base = 0;
  std::string expense_date;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("qty_base", qty_base);
    v("expense_date", expense_date);
    v("note", note);
  }
};

// PUT /stock-usages/{id}: the product of a usage never changes.
struct UpdateStockUsageInput {
  static constexpr std::string_view kName = "UpdateStockUsageInput";
  double qty_base = 0;
  std::string expense_date;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("qty_base", qty_base);
    v("expense_date", expense_date);
    v("note", note);
  }
};

// Query string of GET /stock-adjustments and GET /stock-usages. The dates are local days (a
// bound that names no day matches nothing).
struct StockListQuery {
  static constexpr std::string_view kName = "StockListQuery";
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> search;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  template <class V>
  void visit(V& v) {
    v("date_from", date_from);
    v("date_to", date_to);
    v("search", search);
    v("page", page);
    v("limit", limit);
  }
};

// Query string of GET /stock-usages/estimate.
struct StockUsageEstimateQuery {
  static constexpr std::string_view kName = "StockUsageEstimateQuery";
  std::string product_id;
  double qty_base = 0;
  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("qty_base", qty_base);
  }
};

}  // namespace kv::stock
