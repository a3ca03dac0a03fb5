// Automatic product codes: "BRG-" and five digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::catalogue {

inline constexpr std::string_view kAutoSkuPrefix = "BRG";

// The number of an automatic code ("BRG-00042" gives 42); none for any other text.
std::optional<std::int64_t> is_auto_sku(std::string_view code);

// The largest of `start` and the numbers of the automatic codes among `codes`.
std::int64_t max_auto_sku_number(const std::vector<std::optional<std::string>>& codes,
                                 std::int64_t start);

}  // namespace kv::catalogue
