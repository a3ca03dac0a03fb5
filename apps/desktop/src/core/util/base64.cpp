#include "core/util/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace kv {

void append_base64(std::string& out, std::string_view bytes) {
  // The encoder takes int lengths: large inputs go in chunks of whole three-byte groups.
  constexpr std::size_t kChunk = 48 * 1024 * 1024;
  std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  std::size_t written = start;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    std::size_t n = std::min(kChunk, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace kv
