/*
 * Loads the payment methods' names into a map once, so that a report can name each row by a lookup
 * instead of a query.
 */
#include "core/reports/payment_methods.hpp"

namespace kv::reports {

namespace {

constexpr std::string_view kNames = "SELECT pm.id, pm.name FROM payment_methods pm";

}  // namespace

Result<PaymentMethodNames> payment_method_names(db::Connection& conn) {
  auto stmt = conn.prepare(kNames);
  if (!stmt) return std::move(stmt).error();
  PaymentMethodNames names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return names;
    names.emplace(stmt->col_text(0), stmt->col_text(1));
  }
}

// The answer refers into names or to id itself, so it must not outlive them.
const std::string& payment_method_name(const PaymentMethodNames& names, const std::string& id) {
  auto it = names.find(id);
  return it == names.end() ? id : it->second;
}

}  // namespace kv::reports
