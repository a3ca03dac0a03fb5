// The picture upload's wording of base64 faults.
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::catalogue {

// Strict standard base64 (kv::base64_decode): the decoded bytes, or 400 "Invalid base64: " and
// the reason, one of "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." and "Invalid padding".
Result<std::string> decode_strict_base64(std::string_view text);

}  // namespace kv::catalogue
