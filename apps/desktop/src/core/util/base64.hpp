// The one base64 codec: standard base64 with canonical "=" padding for file contents, and the
// unpadded URL-safe form of access tokens. Decoding is strict (no white space, no stray bits in
// the last symbol, so that one byte string has exactly one text) and says where it failed; each
// caller words the fault its own way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class Base64Form {
  standard,      // A-Z a-z 0-9 + /, padded with "=" to a multiple of four
  url_unpadded,  // A-Z a-z 0-9 - _, never padded
};

struct Base64Fault {
  enum class Kind { invalid_symbol, invalid_length, invalid_last_symbol, invalid_padding };
  Kind kind;
  unsigned char symbol = 0;  // the offending byte, for the two symbol kinds
  std::size_t offset = 0;    // its position from 0; for invalid_length the length decoded
};

struct Base64Decoded {
  std::string bytes;
  std::optional<Base64Fault> fault;  // set when the text was refused; bytes are then empty
  bool ok() const { return !fault; }
  explicit operator bool() const { return ok(); }
};

std::string base64_encode(std::string_view bytes, Base64Form form = Base64Form::standard);

// Appends the encoding to `out`, so that a large reply is written without another copy.
void append_base64(std::string& out, std::string_view bytes,
                   Base64Form form = Base64Form::standard);

Base64Decoded base64_decode(std::string_view text, Base64Form form = Base64Form::standard);

}  // namespace kv
