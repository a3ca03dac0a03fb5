/*
 * Grows JSON values and writes them as text. A null value becomes an object or an array at its
 * first insertion, so a tree can be built up from a default Value. dump() walks the tree through
 * append_value(), which calls itself for nested values and leaves strings to append_quoted() and
 * reals to append_real(); all of them append to one shared string.
 */
#include "core/json/value.hpp"

#include <charconv>
#include <cmath>

namespace kv::json {

// On a value that is neither null nor an object, std::get throws std::bad_variant_access. The
// reference returned stays valid while other keys are added, since map nodes do not move.
Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  auto& obj = std::get<Object>(v_);
  auto it = obj.find(key);
  if (it == obj.end()) it = obj.emplace(std::string(key), Value()).first;
  return it->second;
}

// Unlike operator[], a lookup here inserts nothing. The pointer refers into this value and lasts
// only as long as the member does.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters; as unsigned they are copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_real(std::string& out, double d) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Whole amounts below 1e16 (every rupiah total) are written out in full, as 150000.0.
  if (d == std::trunc(d) && std::fabs(d) < 1e16) {
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, res.ptr);
    out += ".0";
    return;
  }
  // Otherwise the shortest digits that read back, in the shorter of the two notations; the
  // exponent without a plus sign or leading zeros (1e-5, 1e21).
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    // Whole reals from 1e16 up can still come in plain digits where that is shorter, as
    // 12345678901234568 does; the suffix keeps them recognisable as reals.
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  out += text.substr(0, e + 1);
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') out.push_back('-');
  // to_chars writes a sign and at least two exponent digits, so 1e-05 has to lose its zero and
  // 1e+21 its plus.
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

namespace {

void append_value(std::string& out, const Value& v) {
  if (v.is_null()) {
    out += "null";
  } else if (v.is_bool()) {
    out += v.as_bool() ? "true" : "false";
  } else if (v.is_int()) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
    out.append(buf, res.ptr);
  } else if (v.is_double()) {
    append_real(out, v.as_double());
  } else if (v.is_string()) {
    append_quoted(out, v.as_string());
  } else if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      append_value(out, item);
    }
    out.push_back(']');
  } else {
    out.push_back('{');
    bool first = true;
    // The map iterates in key order, so equal objects give the same text however they were filled.
    for (const auto& [key, item] : v.as_object()) {
      if (!first) out.push_back(',');
      first = false;
      append_quoted(out, key);
      out.push_back(':');
      append_value(out, item);
    }
    out.push_back('}');
  }
}

}  // namespace

std::string dump(const Value& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace kv::json
