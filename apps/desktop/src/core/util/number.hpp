// Locale-independent number text (the window toolkit may switch the C locale to one with a
// decimal comma).
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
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

// Fixed point with exactly `places` digits after a point, no grouping: 2.5 with 4 reads
// "2.5000", as printf's "%.4f" in the C locale.
inline std::string format_fixed(double value, int places) {
  if (places < 0) places = 0;
  // Sign, up to 309 integer digits, the point and the places.
  std::string out(312 + static_cast<std::size_t>(places), '\0');
  auto res =
      std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, places);
  out.resize(static_cast<std::size_t>(res.ptr - out.data()));
  return out;
}

// The shortest decimal that reads back as the same double, never with an exponent, and
// without a fractional part when the value is whole: 2.5 reads "2.5", 12.0 reads "12",
// 1e-7 reads "0.0000001".
inline std::string format_shortest(double value) {
  // The longest is the smallest subnormal: "0.", 323 zeros and a digit.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// A quantity as the shop reads it, as the screens write it: a whole number in plain digits
// (1500), any other with at most two decimals after a comma and "." between thousands
// (1.234,5; 2.999 reads "3").
inline std::string format_quantity(double value) {
  if (!std::isfinite(value)) value = 0;
  if (value == std::trunc(value)) return format_fixed(value, 0);
  std::string fixed = format_fixed(std::fabs(value), 2);
  const std::size_t point = fixed.find('.');
  std::string whole = fixed.substr(0, point);
  std::string decimals = point == std::string::npos ? std::string() : fixed.substr(point + 1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  std::string text;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) text += '.';
    text += whole[i];
  }
  if (!decimals.empty()) text += "," + decimals;
  return (value < 0 && text != "0" ? "-" : "") + text;
}

}  // namespace kv
