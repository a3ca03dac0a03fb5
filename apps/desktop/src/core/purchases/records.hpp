// Request records of the purchase routes. Decoding checks shape and types only; every content
// rule (blank supplier, bad quantities, unknown products) belongs to the work functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/paging.hpp"

namespace kv::purchases {

// One bought line. `unit_id` must be present; blank selects the product's default unit.
struct PurchaseItemInput {
  static constexpr std::string_view kName = "PurchaseItemInput";
  std::string product_id;
  std::string unit_id;
  double qty = 0;        // in the chosen unit
  double unit_cost = 0;  // rupiah per chosen unit

  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("unit_id", unit_id);
    v("qty", qty);
    v("unit_cost", unit_cost);
  }
};

// POST /purchases. Only the exact method "kredit" buys on credit; `paid_amount` is the down
// payment then and ignored for cash, but must be present either way.
struct CreatePurchaseReq {
  static constexpr std::string_view kName = "CreatePurchaseReq";
  std::string supplier_id;
  std::vector<PurchaseItemInput> items;
  std::string payment_method;
  double paid_amount = 0;
  std::optional<std::string> due_date;

  template <class V>
  void visit(V& v) {
    v("supplier_id", supplier_id);
    v("items", items);
    v("payment_method", payment_method);
    v("paid_amount", paid_amount);
    v("due_date", due_date);
  }
};

// PUT /purchases/{id}: a new supplier, a complete new list of lines, or both.
struct UpdatePurchaseReq {
  static constexpr std::string_view kName = "UpdatePurchaseReq";
  std::optional<std::string> supplier_id;
  std::optional<std::vector<PurchaseItemInput>> items;

  template <class V>
  void visit(V& v) {
    v("supplier_id", supplier_id);
    v("items", items);
  }
};

// GET /purchases reads the document list's query keys (page, limit, search), always as a page.
using ListQuery = http::ListQuery;

}  // namespace kv::purchases
