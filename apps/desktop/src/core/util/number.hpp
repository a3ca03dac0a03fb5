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
    // from_chars reports underflow as out of range too: tell them apart by the exponent sign.
    bool tiny =
        text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    bool negative = !text.empty() && text.front() == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return value;
}

}  // namespace kv
