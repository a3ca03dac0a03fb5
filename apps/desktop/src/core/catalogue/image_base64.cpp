#include "core/catalogue/image_base64.hpp"

#include <array>
#include <cstdint>

namespace kv::catalogue {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::uint8_t morsel_of(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

Error invalid(std::string_view prefix, const std::string& reason) {
  return bad_request(std::string(prefix) + reason);
}
Error invalid_symbol(std::string_view prefix, std::size_t offset, char c) {
  return invalid(prefix, "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                             ", offset " + std::to_string(offset) + ".");
}

}  // namespace

Result<std::string> decode_strict_base64(std::string_view text, std::string_view prefix) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A lone trailing stray byte (a line break, say) is named before anything else.
  if (rem == 1 && text[n - 1] != kPad && morsel_of(text[n - 1]) == kInvalid) {
    return invalid_symbol(prefix, n - 1, text[n - 1]);
  }
  // Every quad but the last may not hold padding; the last one is checked on its own.
  std::size_t body = n - rem;
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;

  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t m = morsel_of(text[i + k]);
      if (m == kInvalid) return invalid_symbol(prefix, i + k, text[i + k]);
      quad = (quad << 6) | m;
    }
    out.push_back(static_cast<char>(quad >> 16));
    out.push_back(static_cast<char>(quad >> 8));
    out.push_back(static_cast<char>(quad));
  }

  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    char c = text[body + k];
    if (c == kPad) {
      if (k < 2) return invalid_symbol(prefix, body + k, c);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return invalid_symbol(prefix, body + first_pad, kPad);
    std::uint8_t m = morsel_of(c);
    if (m == kInvalid) return invalid_symbol(prefix, body + k, c);
    last_symbol = c;
    morsels[count++] = m;
  }
  if (n > 0 && count < 2)
    return invalid(prefix, "Invalid input length: " + std::to_string(body + count));
  if ((padding + count) % 4 != 0) return invalid(prefix, "Invalid padding");

  std::size_t tail_bytes = count * 6 / 8;
  std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                       (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  std::uint32_t unused =
      tail_bytes == 0 ? ~std::uint32_t{0} : ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((bits & unused) != 0) {
    std::string reason = "Invalid last symbol " +
                         std::to_string(static_cast<unsigned char>(last_symbol)) + ", offset " +
                         std::to_string(body + count - 1) + ".";
    return invalid(prefix, reason);
  }
  for (std::size_t b = 0; b < tail_bytes; ++b)
    out.push_back(static_cast<char>(bits >> (24 - 8 * b)));
  return out;
}

}  // namespace kv::catalogue
