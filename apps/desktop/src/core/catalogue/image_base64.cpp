/*
 * Words base64 decoding faults for the client and turns a failed strict decode into a bad request.
 */
#include "core/catalogue/image_base64.hpp"

#include "core/util/base64.hpp"

namespace kv::catalogue {

std::string base64_fault_reason(const Base64Fault& fault, std::uint64_t shift) {
  // A fault at 5 in a piece that starts at 4096 is reported as 4101. For a wrong length this same
  // number is shown as the length, and a padding fault shows no number.
  const std::string offset = std::to_string(fault.offset + shift);
  switch (fault.kind) {
    case Base64Fault::Kind::invalid_symbol:
      return "Invalid symbol " + std::to_string(fault.symbol) + ", offset " + offset + ".";
    case Base64Fault::Kind::invalid_last_symbol:
      return "Invalid last symbol " + std::to_string(fault.symbol) + ", offset " + offset + ".";
    case Base64Fault::Kind::invalid_length:
      return "Invalid input length: " + offset;
    case Base64Fault::Kind::invalid_padding:
      break;
  }
  return "Invalid padding";
}

Result<std::string> decode_strict_base64(std::string_view text, std::string_view prefix) {
  auto decoded = base64_decode(text);
  if (decoded) return std::move(decoded.bytes);
  return bad_request(std::string(prefix) + base64_fault_reason(*decoded.fault));
}

}  // namespace kv::catalogue
