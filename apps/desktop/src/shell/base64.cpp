/*
 * Hands decoding to the core decoder and turns its structured fault into a bad-request text, with
 * symbol and offset for the kinds that report them.
 */
#include "shell/base64.hpp"

#include "core/util/base64.hpp"

namespace kv::shell {

Result<std::string> base64_decode(std::string_view text) {
  auto decoded = kv::base64_decode(text);
  if (decoded) return std::move(decoded.bytes);
  // Relies on the decoder setting fault whenever it reports failure.
  const Base64Fault& fault = *decoded.fault;
  auto symbol_text = [&](const char* what) {
    return std::string(what) + " " + std::to_string(fault.symbol) + ", offset " +
           std::to_string(fault.offset) + ".";
  };
  switch (fault.kind) {
    case Base64Fault::Kind::invalid_symbol:
      return bad_request(symbol_text("Invalid symbol"));
    case Base64Fault::Kind::invalid_last_symbol:
      return bad_request(symbol_text("Invalid last symbol"));
    case Base64Fault::Kind::invalid_length:
      return bad_request("Invalid input length.");
    // Shares the return after the switch, so no path runs off the end of the function.
    case Base64Fault::Kind::invalid_padding:
      break;
  }
  return bad_request("Invalid padding.");
}

}  // namespace kv::shell
