// Small UTF-8 text helpers shared by the desktop commands.
#pragma once

#include <string>
#include <string_view>

namespace kv::shell {

bool is_valid_utf8(std::string_view text);

// Invalid byte sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Removes Unicode white space at both ends; invalid UTF-8 is repaired first.
std::string trim_unicode(std::string_view text);

}  // namespace kv::shell
