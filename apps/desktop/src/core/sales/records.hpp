// Request records of the sales routes (sales, payment methods, parked carts, shifts) with their
// field lists for the strict decoder. Decoding checks shape and types only; ranges and content
// rules belong to the work functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/paging.hpp"

namespace kv::sales {

// One cart line of a sale, a sale edit or a parked cart. An absent, null or empty `unit_id` is
// the product's base unit.
struct CartItemInput {
  static constexpr std::string_view kName = "CartItemInput";
  std::string product_id;
  std::optional<std::string> unit_id;
  double qty = 0;
  std::optional<double> discount;
  std::optional<double> unit_price_override;
  template <class V>
  void visit(V& v) {
    v("product_id", product_id);
    v("unit_id", unit_id);
    v("qty", qty);
    v("discount", discount);
    v("unit_price_override", unit_price_override);
  }
};

// POST /sales. `expected_total`: the total the till shows; given, the sale is stored only when
// its lines are still on sale and its total is that one (else 409 with the figures of now), and
// it is answered with the stored sale for the receipt. `taken_over_from`: the user who made the
// sale at the till, when the caller sends it on that cashier's behalf (a sale kept on a PC
// that another user took over); the sale records both.
struct CreateSaleReq {
  static constexpr std::string_view kName = "CreateSaleReq";
  std::optional<std::string> customer_id;
  std::vector<CartItemInput> items;
  std::optional<double> discount;
  std::string payment_method;
  double paid_amount = 0;
  std::optional<std::string> due_date;
  std::optional<double> expected_total;
  std::optional<std::string> taken_over_from;
  template <class V>
  void visit(V& v) {
    v("customer_id", customer_id);
    v("items", items);
    v("discount", discount);
    v("payment_method", payment_method);
    v("paid_amount", paid_amount);
    v("due_date", due_date);
    v("expected_total", expected_total);
    v("taken_over_from", taken_over_from);
  }
};

// PUT /sales/{id}: every member optional, null the same as absent.
struct UpdateSaleReq {
  static constexpr std::string_view kName = "UpdateSaleReq";
  std::optional<std::string> customer_id;
  std::optional<std::string> due_date;
  std::optional<std::vector<CartItemInput>> items;
  std::optional<double> discount;
  template <class V>
  void visit(V& v) {
    v("customer_id", customer_id);
    v("due_date", due_date);
    v("items", items);
    v("discount", discount);
  }
};

// Query string of GET /sales. Any member present (an empty `search` too) asks for the paged form.
// `idempotency_key`: the sale a till's key made, if any (the till asks before it drops a cart
// whose sale may be stored).
struct ListQuery : http::ListQuery {
  std::optional<std::string> idempotency_key;
  ListQuery() = default;
  // Any list's window and search (the other lists' query) is a sales query without a key.
  ListQuery(const http::ListQuery& list) : http::ListQuery(list) {}
  template <class V>
  void visit(V& v) {
    http::ListQuery::visit(v);
    v("idempotency_key", idempotency_key);
  }
};

// POST /payment-methods, PUT /payment-methods/{id}.
struct PaymentMethodInput {
  static constexpr std::string_view kName = "PaymentMethodInput";
  std::string name;
  template <class V>
  void visit(V& v) {
    v("name", name);
  }
};

// Query string of GET /payment-methods.
struct PaymentMethodQuery {
  static constexpr std::string_view kName = "PaymentMethodQuery";
  std::optional<bool> active_only;
  template <class V>
  void visit(V& v) {
    v("active_only", active_only);
  }
};

// POST /pending-sales.
struct PendingReq {
  static constexpr std::string_view kName = "PendingReq";
  std::optional<std::string> label;
  std::optional<std::string> customer_id;
  std::vector<CartItemInput> items;
  std::optional<double> discount;
  template <class V>
  void visit(V& v) {
    v("label", label);
    v("customer_id", customer_id);
    v("items", items);
    v("discount", discount);
  }
};

// POST /shifts/open: an absent or null balance opens with 0.
struct ShiftOpenReq {
  static constexpr std::string_view kName = "ShiftOpenReq";
  std::optional<double> opening_balance;
  template <class V>
  void visit(V& v) {
    v("opening_balance", opening_balance);
  }
};

// POST /shifts/close.
struct ShiftCloseReq {
  static constexpr std::string_view kName = "ShiftCloseReq";
  double closing_balance = 0;
  template <class V>
  void visit(V& v) {
    v("closing_balance", closing_balance);
  }
};

}  // namespace kv::sales
