// Standard base64 (A-Z a-z 0-9 + /, "=" padding) for file contents that travel to and from
// the page.
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::shell {

std::string base64_encode(std::string_view bytes);

// Strict: the length must be a multiple of four, padding only at the end, no character outside
// the alphabet (white space included) and no stray bits in the last symbol. The error text is
// the reason, e.g. "Invalid symbol 32, offset 4.".
Result<std::string> base64_decode(std::string_view text);

}  // namespace kv::shell
