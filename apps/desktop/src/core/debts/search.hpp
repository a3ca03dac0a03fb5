// The search of the debt lists and browses, and of the purchase list.
#pragma once

#include <optional>
#include <string>

#include "core/util/text.hpp"

namespace kv::debts {

// "%" + the text trimmed of Unicode white space + "%", or none (no filter) when nothing is
// left. Not escaped: % and _ keep their LIKE meaning. Only ever bound, never spliced.
inline std::optional<std::string> search_pattern(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  std::string_view text = trim_unicode_space(*search);
  if (text.empty()) return std::nullopt;
  return "%" + std::string(text) + "%";
}

}  // namespace kv::debts
