// Locale-independent number text (the window toolkit may switch the C locale to one with a
// decimal comma).
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace kv {

// Reads decimal real text (digits, optional point and exponent, optional leading '-');
// a value beyond the range of a double reads as infinity of its sign.
inline double parse_real(std::string_view text) {
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too: tell them apart by where the first
    // non-zero digit stands once the exponent has moved it (0.000…1 is tiny without an "e-").
    bool negative = !text.empty() && text.front() == '-';
    std::size_t i = negative ? 1 : 0;
    long long magnitude = 0;  // digits before the point, or minus the zeros after it
    bool seen_digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      seen_digit = seen_digit || text[i] != '0';
      if (seen_digit) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (seen_digit) continue;
        if (text[i] != '0')
          seen_digit = true;
        else
          --magnitude;
      }
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool down = i < text.size() && text[i] == '-';
      if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      }
      if (down) exponent = -exponent;
    }
    bool tiny = magnitude + exponent <= 0;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return value;
}

}  // namespace kv
