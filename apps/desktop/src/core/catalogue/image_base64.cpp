#include "core/catalogue/image_base64.hpp"

#include "core/util/base64.hpp"

namespace kv::catalogue {

Result<std::string> decode_strict_base64(std::string_view text, std::string_view prefix) {
  auto decoded = base64_decode(text);
  if (decoded) return std::move(decoded.bytes);
  const Base64Fault& fault = *decoded.fault;
  auto symbol_text = [&](const char* what) {
    return std::string(what) + " " + std::to_string(fault.symbol) + ", offset " +
           std::to_string(fault.offset) + ".";
  };
  std::string reason;
  switch (fault.kind) {
    case Base64Fault::Kind::invalid_symbol:
      reason = symbol_text("Invalid symbol");
      break;
    case Base64Fault::Kind::invalid_last_symbol:
      reason = symbol_text("Invalid last symbol");
      break;
    case Base64Fault::Kind::invalid_length:
      reason = "Invalid input length: " + std::to_string(fault.offset);
      break;
    case Base64Fault::Kind::invalid_padding:
      reason = "Invalid padding";
      break;
  }
  return bad_request(std::string(prefix) + reason);
}

}  // namespace kv::catalogue
