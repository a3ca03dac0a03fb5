// Request records of the sale return and purchase return routes. Decoding checks shape and
// types only; quantities, lines and totals are the work functions' to judge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/paging.hpp"

namespace kv::returns {

// One returned line of a sale, `qty` in the unit the line was sold in.
struct SaleReturnItemInput {
  static constexpr std::string_view kName = "SaleReturnItemInput";
  std::string sale_item_id;
  double qty = 0;
  template <class V>
  void visit(V& v) {
    v("sale_item_id", sale_item_id);
    v("qty", qty);
  }
};

// The body of a sale return; creation and edit take the same members.
struct SaleReturnFields {
  std::vector<SaleReturnItemInput> items;
  std::optional<std::string> refund_method;  // stored as sent; absent: from the sale's method
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("items", items);
    v("refund_method", refund_method);
    v("note", note);
  }
};

// POST /sales/{id}/returns.
struct CreateSaleReturnReq : SaleReturnFields {
  static constexpr std::string_view kName = "CreateSaleReturnReq";
};

// PUT /sale-returns/{id}.
struct UpdateSaleReturnReq : SaleReturnFields {
  static constexpr std::string_view kName = "UpdateSaleReturnReq";
};

// One line sent back to the supplier, `qty` in the unit the line was bought in.
struct PurchaseReturnItemInput {
  static constexpr std::string_view kName = "PurchaseReturnItemInput";
  std::string purchase_item_id;
  double qty = 0;
  template <class V>
  void visit(V& v) {
    v("purchase_item_id", purchase_item_id);
    v("qty", qty);
  }
};

// The body of a purchase return; creation and edit take the same members.
struct PurchaseReturnFields {
  std::vector<PurchaseReturnItemInput> items;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("items", items);
    v("note", note);
  }
};

// POST /purchases/{id}/returns.
struct CreatePurchaseReturnReq : PurchaseReturnFields {
  static constexpr std::string_view kName = "CreatePurchaseReturnReq";
};

// PUT /purchase-returns/{id}.
struct UpdatePurchaseReturnReq : PurchaseReturnFields {
  static constexpr std::string_view kName = "UpdatePurchaseReturnReq";
};

// Query string of GET /sale-returns and GET /purchase-returns: the document lists' page, limit
// and search, and the id of one sale or purchase. Each list reads its own id key and ignores the
// other's (which still counts when given twice).
struct ReturnListQuery : http::ListQuery {
  static constexpr std::string_view kName = "ReturnListQuery";
  std::optional<std::string> sale_id;
  std::optional<std::string> purchase_id;
  template <class V>
  void visit(V& v) {
    ListQuery::visit(v);
    v("sale_id", sale_id);
    v("purchase_id", purchase_id);
  }
};

}  // namespace kv::returns
