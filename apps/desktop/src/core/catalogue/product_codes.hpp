// Product codes: automatic codes "BRG-" and at least five digits from the counter
// app_settings.sku_next_seq, or codes typed by hand that nobody else holds (code_holders.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::catalogue {

inline constexpr std::string_view kAutoSkuPrefix = "BRG";
inline constexpr unsigned kAutoSkuWidth = 5;

// prefix, '-', the number zero-padded to `width` characters (a minus sign counts).
std::string format_sku(std::string_view prefix, std::int64_t number, unsigned width);

// The number of an automatic code ("BRG-00042" gives 42); none for any other text.
std::optional<std::int64_t> is_auto_sku(std::string_view code);

// The largest of `start` and the numbers of the automatic codes among `codes`.
std::int64_t max_auto_sku_number(const std::vector<std::optional<std::string>>& codes,
                                 std::int64_t start);

Result<bool> sku_auto_generate_enabled(db::Connection& conn);

// The next free automatic code; advances the counter past it. Run inside the transaction that
// also writes the product, so that concurrent creations never receive the same code.
Result<std::string> allocate_auto_sku(db::Connection& conn);

// Keeps the counter ahead of every automatic code in use; run at every start.
Status sync_sku_next_seq(db::Connection& conn);

// GET /products/next-sku: {"auto_generate", "sku"}; reads, never advances the counter.
Result<json::Value> next_sku_preview(db::Connection& conn);

}  // namespace kv::catalogue
