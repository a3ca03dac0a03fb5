/*
 * Builds, recognises and hands out automatic SKUs from a counter kept in app_settings. Allocation
 * starts at the counter, passes over codes in use and stores the number after the one it took; the
 * sync lifts the counter above the SKUs already in products. Reading and writing the counter are
 * separate statements, so callers need a transaction around them to keep two allocations apart.
 */
#include "core/catalogue/product_codes.hpp"

#include <algorithm>

#include "core/catalogue/code_holders.hpp"

namespace kv::catalogue {

std::string format_sku(std::string_view prefix, std::int64_t number, unsigned width) {
  bool negative = number < 0;
  // Through unsigned so that the smallest int64 has a magnitude too.
  std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(number) + 1 : static_cast<std::uint64_t>(number);
  std::string digits = std::to_string(magnitude);
  // The minus sign counts towards the width: with width 5 and prefix "X", 42 gives "X-00042" and
  // -42 gives "X--0042". A longer number is not cut.
  std::size_t used = digits.size() + (negative ? 1 : 0);
  std::string out(prefix);
  out += '-';
  if (negative) out += '-';
  if (used < width) out.append(width - used, '0');
  out += digits;
  return out;
}

std::optional<std::int64_t> is_auto_sku(std::string_view code) {
  constexpr std::size_t kDigits = 5;
  // The exact length makes the index and substrings below valid, and five digits cannot overflow
  // the number.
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

// `start` is the floor: it is the answer when the list is empty or holds only NULLs and codes of
// another form.
std::int64_t max_auto_sku_number(const std::vector<std::optional<std::string>>& codes,
                                 std::int64_t start) {
  std::int64_t highest = start;
  for (const auto& code : codes) {
    if (!code) continue;
    if (auto number = is_auto_sku(*code)) highest = std::max(highest, *number);
  }
  return highest;
}

Result<bool> sku_auto_generate_enabled(db::Connection& conn) {
  auto mode = conn.query_int("SELECT sku_auto_generate FROM app_settings WHERE id = 1");
  if (!mode) return std::move(mode).error();
  return *mode == 1;
}

Result<std::string> allocate_auto_sku(db::Connection& conn) {
  auto next = conn.query_int("SELECT sku_next_seq FROM app_settings WHERE id = 1");
  if (!next) return std::move(next).error();
  std::int64_t n = *next;
  std::string candidate;
  // With the counter at 7 and the codes of 7 and 8 in use, this takes 9 and stores 10. If a lookup
  // fails, the counter stays as it was.
  for (;; ++n) {
    candidate = format_sku(kAutoSkuPrefix, n, kAutoSkuWidth);
    // A code a unit holds as its barcode is taken too: a scan of it must name one product.
    auto held = code_held(conn, candidate);
    if (!held) return std::move(held).error();
    if (!*held) break;
  }
  auto written = conn.execute("UPDATE app_settings SET sku_next_seq = ? WHERE id = 1", n + 1);
  if (!written) return std::move(written).error();
  return candidate;
}

Status sync_sku_next_seq(db::Connection& conn) {
  // LIKE only narrows the rows; is_auto_sku then drops those with the prefix but another ending.
  auto codes_stmt =
      conn.query("SELECT sku FROM products WHERE sku LIKE ? || '-%'", std::string(kAutoSkuPrefix));
  if (!codes_stmt) return std::move(codes_stmt).error();
  std::vector<std::optional<std::string>> codes;
  for (;;) {
    auto row = codes_stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    codes.push_back(codes_stmt->col_opt_text(0));
  }
  std::int64_t highest = max_auto_sku_number(codes, 0);
  auto counter = conn.query_int("SELECT sku_next_seq FROM app_settings WHERE id = 1");
  if (!counter) return std::move(counter).error();
  // The counter never moves back: at 10 it stays 10 when the highest SKU is 5, and becomes 13 when
  // that is 12. With no automatic SKU stored it is at least 1.
  auto written = conn.execute("UPDATE app_settings SET sku_next_seq = ? WHERE id = 1",
                              std::max(*counter, highest + 1));
  if (!written) return std::move(written).error();
  return Ok{};
}

// Shows the counter's code without reserving it or testing whether it is held, so the SKU
// allocated later may be a higher one. `sku` stays null while the setting is off.
Result<json::Value> next_sku_preview(db::Connection& conn) {
  auto enabled = sku_auto_generate_enabled(conn);
  if (!enabled) return std::move(enabled).error();
  json::Value reply = json::Value::object();
  reply["auto_generate"] = *enabled;
  reply["sku"] = nullptr;
  if (*enabled) {
    auto next = conn.query_int("SELECT sku_next_seq FROM app_settings WHERE id = 1");
    if (!next) return std::move(next).error();
    reply["sku"] = format_sku(kAutoSkuPrefix, *next, kAutoSkuWidth);
  }
  return reply;
}

}  // namespace kv::catalogue
