// Display names of the payment methods, active or not, by id.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/db/sqlite.hpp"

namespace kv::reports {

using PaymentMethodNames = std::map<std::string, std::string, std::less<>>;

Result<PaymentMethodNames> payment_method_names(db::Connection& conn);

// The method's name, or the id itself for a method that has no row.
const std::string& payment_method_name(const PaymentMethodNames& names, const std::string& id);

}  // namespace kv::reports
