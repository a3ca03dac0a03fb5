// The shell's wording of base64 faults in the file contents that the page sends.
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::shell {

// Strict standard base64 (kv::base64_decode); the error text is the reason, e.g.
// "Invalid symbol 32, offset 4.", "Invalid input length.", "Invalid last symbol 82, offset 1."
// or "Invalid padding.".
Result<std::string> base64_decode(std::string_view text);

}  // namespace kv::shell
