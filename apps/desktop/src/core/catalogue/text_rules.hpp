// Text rules shared by the product routes: trimming by Unicode white space and the unit name
// key that matches units of one product.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::catalogue {

// Leading and trailing Unicode White_Space removed (not only ASCII blanks).
std::string_view trim_unicode_space(std::string_view text);

// Absent stays absent; otherwise trimmed, and an empty result becomes absent.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

// Trimmed, then lower-cased by Unicode rules: units whose keys are equal are one unit.
std::string unit_name_key(std::string_view name);

}  // namespace kv::catalogue
