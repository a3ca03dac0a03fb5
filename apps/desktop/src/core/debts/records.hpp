// Request records of the debt routes. Decoding checks shape and types only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::debts {

// The query string of the payment browses: only `search`; `page` and `limit` are ignored (the
// browses are whole), a repeated `search` is refused.
struct SearchQuery {
  static constexpr std::string_view kName = "SearchQuery";
  std::optional<std::string> search;

  template <class V>
  void visit(V& v) {
    v("search", search);
  }
};

// The query string of the debt lists: none of `page`, `limit` and `status` asks for the whole
// list (the older callers' form); any of them for one page. `status` is "unpaid", "paid",
// "overdue" or empty (every debt).
struct DebtListQuery {
  static constexpr std::string_view kName = "DebtListQuery";
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  std::optional<std::string> search;
  std::optional<std::string> status;

  template <class V>
  void visit(V& v) {
    v("page", page);
    v("limit", limit);
    v("search", search);
    v("status", status);
  }
};

// The body of recording and of editing a payment; also a 4-element array in this order.
struct PaymentInput {
  static constexpr std::string_view kName = "PaymentInput";
  double amount = 0;
  std::string payment_method;          // stored as sent
  std::optional<std::string> note;     // absent: NULL
  std::optional<std::string> paid_at;  // "YYYY-MM-DD", or absent / blank for now

  template <class V>
  void visit(V& v) {
    v("amount", amount);
    v("payment_method", payment_method);
    v("note", note);
    v("paid_at", paid_at);
  }
};

// PUT /receivables/{id}; also a 2-element array in this order.
struct UpdateReceivableReq {
  static constexpr std::string_view kName = "UpdateReceivableReq";
  std::optional<std::string> customer_id;
  std::optional<std::string> due_date;

  template <class V>
  void visit(V& v) {
    v("customer_id", customer_id);
    v("due_date", due_date);
  }
};

}  // namespace kv::debts
