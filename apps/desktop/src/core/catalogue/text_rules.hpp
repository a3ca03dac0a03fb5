// Text rules shared by the product routes: trimming by Unicode white space and the unit name
// key that matches units of one product.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/text.hpp"

namespace kv::catalogue {

using kv::trim_unicode_space;

// Absent stays absent; otherwise trimmed, and an empty result becomes absent.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

// Trimmed, then lower-cased by Unicode rules: units whose keys are equal are one unit.
std::string unit_name_key(std::string_view name);

}  // namespace kv::catalogue
