// Query records of the report routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::reports {

// The query string of the list reports; every field optional.
struct ReportQuery {
  static constexpr std::string_view kName = "ReportQuery";
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  std::optional<std::string> search;
  std::optional<bool> low_stock_only;
  template <class V>
  void visit(V& v) {
    v("date_from", date_from);
    v("date_to", date_to);
    v("page", page);
    v("limit", limit);
    v("search", search);
    v("low_stock_only", low_stock_only);
  }
};

// GET /reports/sales-by-payment-method: the list fields, then one payment method's id.
struct PaymentMethodReportQuery {
  static constexpr std::string_view kName = "PaymentMethodReportQuery";
  ReportQuery list;
  std::optional<std::string> payment_method;
  template <class V>
  void visit(V& v) {
    list.visit(v);
    v("payment_method", payment_method);
  }
};

inline const ReportQuery& to_report_query(const PaymentMethodReportQuery& q) {
  return q.list;
}

}  // namespace kv::reports
