// Strict standard base64 for uploaded pictures: canonical "=" padding, no white space, no
// stray bits in the last symbol.
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::catalogue {

// The decoded bytes, or 400 with `prefix` and the reason, one of "Invalid symbol B, offset N.",
// "Invalid input length: N", "Invalid last symbol B, offset N." and "Invalid padding".
Result<std::string> decode_strict_base64(std::string_view text,
                                         std::string_view prefix = "Invalid base64: ");

}  // namespace kv::catalogue
