// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) of file contents that travel
// inside JSON replies.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::string base64_encode(std::string_view bytes);

// Appends the encoding to `out`, so that a large reply is written without another copy.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace kv
