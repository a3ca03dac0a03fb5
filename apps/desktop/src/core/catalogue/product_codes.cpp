#include "core/catalogue/product_codes.hpp"

#include <algorithm>

namespace kv::catalogue {

std::optional<std::int64_t> is_auto_sku(std::string_view code) {
  constexpr std::size_t kDigits = 5;
  if (code.size() != kAutoSkuPrefix.size() + 1 + kDigits) return std::nullopt;
  if (code.substr(0, kAutoSkuPrefix.size()) != kAutoSkuPrefix) return std::nullopt;
  if (code[kAutoSkuPrefix.size()] != '-') return std::nullopt;
  std::int64_t number = 0;
  for (char c : code.substr(kAutoSkuPrefix.size() + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::int64_t max_auto_sku_number(const std::vector<std::optional<std::string>>& codes,
                                 std::int64_t start) {
  std::int64_t highest = start;
  for (const auto& code : codes) {
    if (!code) continue;
    if (auto number = is_auto_sku(*code)) highest = std::max(highest, *number);
  }
  return highest;
}

}  // namespace kv::catalogue
