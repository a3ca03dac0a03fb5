/*
 * Checks, repairs and trims UTF-8 with GLib. trim_unicode repairs first because GLib's character
 * stepping is defined only for valid text.
 */
#include "shell/text.hpp"

#include <glib.h>

namespace kv::shell {

bool is_valid_utf8(std::string_view text) {
  // Given a length, GLib counts a NUL byte as invalid, so to_valid_utf8 replaces it too.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

namespace {

// Unicode White_Space: GLib's test plus the two controls it leaves out.
bool is_white_space(gunichar c) {
  return c == 0x0B || c == 0x85 || g_unichar_isspace(c);
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  std::string s = to_valid_utf8(text);
  const char* begin = s.c_str();
  const char* end = begin + s.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back by whole characters, so a multi-byte space such as U+3000 goes completely.
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

}  // namespace kv::shell
