#include "core/catalogue/text_rules.hpp"

#include <glib.h>

#include <cctype>
#include <cstdint>

namespace kv::catalogue {

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string unit_name_key(std::string_view name) {
  std::string_view trimmed = trim_unicode_space(name);
  if (!g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr)) {
    std::string out(trimmed);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  gchar* lowered = g_utf8_strdown(trimmed.data(), static_cast<gssize>(trimmed.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

}  // namespace kv::catalogue
