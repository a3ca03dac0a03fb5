/*
 * Encodes bytes to base64 and decodes it strictly, in a padded standard form and an unpadded
 * URL-safe one. Encoding lets OpenSSL write the standard form straight into the output and then
 * rewrites it for URLs. Decoding maps symbols through a table per alphabet, converts the full
 * quads, then examines the tail separately for padding, length and leftover bits.
 */
#include "core/util/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kv {

namespace {

// Real symbol values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';
constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet into a lookup by byte value: '-' gives 62 in the URL table and stays invalid
// in the standard one.
constexpr std::array<std::uint8_t, 256> make_table(const char* alphabet) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kStandardTable = make_table(kStandardAlphabet);
constexpr auto kUrlTable = make_table(kUrlAlphabet);

// Returns empty bytes with the fault, so output decoded before the failure is dropped.
Base64Decoded refused(Base64Fault::Kind kind, std::size_t offset, char symbol = 0) {
  return {{}, Base64Fault{kind, static_cast<unsigned char>(symbol), offset}};
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes, Base64Form form) {
  // The encoder takes int lengths: large inputs go in chunks of whole three-byte groups.
  constexpr std::size_t kChunk = 48 * 1024 * 1024;
  std::size_t start = out.size();
  // Rounds up to whole groups: 5 bytes need (5 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  std::size_t written = start;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    std::size_t n = std::min(kChunk, bytes.size() - at);
    // EVP_EncodeBlock also writes a terminating NUL that its count leaves out; the next chunk
    // overwrites it, and the last one lands on the string's own terminator.
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  if (form == Base64Form::standard) return;
  while (out.size() > start && out.back() == kPad) out.pop_back();
  // Starts at the old end, so text already in the buffer keeps its '+' and '/'.
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '+') out[i] = '-';
    if (out[i] == '/') out[i] = '_';
  }
}

std::string base64_encode(std::string_view bytes, Base64Form form) {
  std::string out;
  append_base64(out, bytes, form);
  return out;
}

Base64Decoded base64_decode(std::string_view text, Base64Form form) {
  using Kind = Base64Fault::Kind;
  const auto& table = form == Base64Form::standard ? kStandardTable : kUrlTable;
  const bool padded = form == Base64Form::standard;
  auto morsel_of = [&](char c) { return table[static_cast<unsigned char>(c)]; };

  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A lone trailing stray byte (a line break, say) is named before anything else.
  if (rem == 1 && text[n - 1] != kPad && morsel_of(text[n - 1]) == kInvalid) {
    return refused(Kind::invalid_symbol, n - 1, text[n - 1]);
  }
  // Every quad but the last may not hold padding; the last one is checked on its own.
  std::size_t body = n - rem;
  // A text of 8 symbols leaves 4 for the tail, one of 6 leaves 2, and one of 4 goes wholly to the
  // tail.
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;

  Base64Decoded result;
  std::string& out = result.bytes;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t m = morsel_of(text[i + k]);
      if (m == kInvalid) return refused(Kind::invalid_symbol, i + k, text[i + k]);
      quad = (quad << 6) | m;
    }
    // Four 6-bit values make 24 bits, sent out high byte first: "TWFu" becomes "Man".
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
    if (padded && c == kPad) {
      // One symbol carries 6 bits, less than a byte, so padding cannot start before the third
      // place.
      if (k < 2) return refused(Kind::invalid_symbol, body + k, c);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding blames the first pad: "QQ=A" is refused at offset 2.
    if (padding > 0) return refused(Kind::invalid_symbol, body + first_pad, kPad);
    std::uint8_t m = morsel_of(c);
    if (m == kInvalid) return refused(Kind::invalid_symbol, body + k, c);
    last_symbol = c;
    morsels[count++] = m;
  }
  // Empty text passes and decodes to nothing; "QUJDR" leaves a single symbol and fails with length
  // 5.
  if (n > 0 && count < 2) return refused(Kind::invalid_length, body + count);
  if (padded && (padding + count) % 4 != 0) return refused(Kind::invalid_padding, 0);

  // Leftover bits of the last symbol must be zero, or two texts would decode alike.
  std::size_t tail_bytes = count * 6 / 8;
  // The values are packed from the top bit down. "QQ==" gives 0x41000000, whose top byte is "A"
  // and whose rest is zero; "QR==" gives 0x41100000 and is refused for the stray bit.
  std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                       (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  std::uint32_t unused =
      tail_bytes == 0 ? ~std::uint32_t{0} : ~std::uint32_t{0} >> (tail_bytes * 8);
  if ((bits & unused) != 0) {
    return refused(Kind::invalid_last_symbol, body + count - 1, last_symbol);
  }
  for (std::size_t b = 0; b < tail_bytes; ++b) {
    out.push_back(static_cast<char>(bits >> (24 - 8 * b)));
  }
  return result;
}

}  // namespace kv
