// The picture upload's wording of base64 faults, shared by the restore upload.
#pragma once

#include <string>
#include <string_view>

#include <cstdint>

#include "core/util/base64.hpp"
#include "core/util/result.hpp"

namespace kv::catalogue {

// The reason text of a fault, its offset moved on by `shift` (a decode in pieces).
std::string base64_fault_reason(const Base64Fault& fault, std::uint64_t shift = 0);

// Strict standard base64 (kv::base64_decode): the decoded bytes, or 400 with `prefix` and the
// reason, one of "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." and "Invalid padding".
Result<std::string> decode_strict_base64(std::string_view text,
                                         std::string_view prefix = "Invalid base64: ");

}  // namespace kv::catalogue
