/*
 * Normalises text typed by users: optional fields lose blank values, and unit names get a key for
 * comparing, not for display.
 */
#include "core/catalogue/text_rules.hpp"

namespace kv::catalogue {

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string unit_name_key(std::string_view name) {
  return lower_unicode(trim_unicode_space(name));
}

}  // namespace kv::catalogue
