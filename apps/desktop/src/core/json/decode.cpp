/*
 * Turns parsed JSON nodes and query text into strings, booleans, doubles and 64-bit integers, and
 * words the refusal when a value does not fit. The record templates walk the fields and call the
 * decoders here, which return false once the fault holds path, reason and offset, so decoding
 * stops at the first fault. Number nodes keep their source text, which is how integers are told
 * from floats. The query parsers know no path: they give a bare reason, and their caller adds the
 * key.
 */
#include "core/json/decode.hpp"

#include "core/util/number.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kv::json::detail {

void PathStack::push_key(std::string_view key) {
  segments_.emplace_back(key);
}

// The brackets are stored with the number because str() tells an index from a key by its leading
// '['.
void PathStack::push_index(std::size_t index) {
  std::string segment = std::to_string(index);
  segment.insert(segment.begin(), '[');
  segment.push_back(']');
  segments_.push_back(std::move(segment));
}

// Keys are joined with dots and an index attaches directly: items, [2], price gives
// items[2].price.
std::string PathStack::str() const {
  std::string out;
  for (const auto& seg : segments_) {
    if (!seg.empty() && seg[0] == '[') {
      out += seg;
    } else {
      if (!out.empty()) out.push_back('.');
      out += seg;
    }
  }
  return out;
}

namespace {

// Judged by spelling, not value: 5.0 and 1e3 count as floats although they are whole.
bool is_integer_text(const std::string& text) {
  return text.find_first_of(".eE") == std::string::npos;
}

// `open` + the value's first kEchoLimit characters + `close`, then how long it is when cut.
std::string echo(std::string_view open, std::string_view value, std::string_view close,
                 bool escape = false) {
  std::string_view shown = utf8_prefix(value, kEchoLimit);
  std::string out(open);
  for (char c : shown) {
    // Escaping comes after the cut, so added backslashes do not use up the limit.
    if (escape && (c == '"' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  out += close;
  if (shown.size() < value.size()) {
    out += "... (" + std::to_string(utf8_length(value)) + " characters)";
  }
  return out;
}

}  // namespace

std::string unexpected(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Kind::Number: {
      // An integer is echoed from its own digits, so one too large for 64 bits still shows as
      // sent; a float is printed from its parsed value.
      if (is_integer_text(node.text)) return echo("integer `", node.text, "`");
      std::string out = "floating point `";
      append_real(out, parse_real(node.text));
      return out + "`";
    }
    case Node::Kind::String:
      return echo("string \"", node.text, "\"", true);
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

// Always returns false, so a decoder can return it directly. The path is rendered now because the
// callers pop their segments while returning. It clears `syntax`, so a caller that wants the flag
// sets it afterwards.
bool fault_at(std::string reason, std::size_t offset, const PathStack& path, DecodeFault& fault) {
  fault.path = path.str();
  fault.reason = std::move(reason);
  fault.offset = offset;
  fault.syntax = false;
  return false;
}

namespace {

// A number beyond a double's range is read as far as a declared field goes and then refused as
// the reader would refuse it; in a member no field declares it is skipped like any value.
bool out_of_range(const Node& node) {
  return node.kind == Node::Kind::Number && !std::isfinite(parse_real(node.text));
}

bool out_of_range_fault(const Node& node, const PathStack& path, DecodeFault& fault) {
  fault_at("number out of range", node.end, path, fault);
  fault.syntax = true;
  return false;
}

}  // namespace

// Range goes first: a number too large for a double is reported as out of range even where a
// string was expected.
bool type_fault(const Node& node, std::string_view expected, const PathStack& path,
                DecodeFault& fault) {
  if (out_of_range(node)) return out_of_range_fault(node, path, fault);
  return fault_at("invalid type: " + unexpected(node) + ", expected " + std::string(expected),
                  node.end, path, fault);
}

bool decode_string(const Node& node, std::string& out, const PathStack& path, DecodeFault& fault) {
  if (node.kind != Node::Kind::String) return type_fault(node, "a string", path, fault);
  out = node.text;
  return true;
}

bool decode_bool(const Node& node, bool& out, const PathStack& path, DecodeFault& fault) {
  if (node.kind != Node::Kind::Bool) return type_fault(node, "a boolean", path, fault);
  out = node.boolean;
  return true;
}

// Integer text is accepted too. `out` is written before the range check, so after a false it may
// hold an infinity.
bool decode_f64(const Node& node, double& out, const PathStack& path, DecodeFault& fault) {
  if (node.kind != Node::Kind::Number) return type_fault(node, "f64", path, fault);
  out = parse_real(node.text);
  if (!std::isfinite(out)) return out_of_range_fault(node, path, fault);
  return true;
}

bool decode_i64(const Node& node, std::int64_t& out, const PathStack& path, DecodeFault& fault) {
  // 5.0 is refused here as a float. An integer too long even for a double also goes this way, and
  // type_fault reports it as out of range.
  if (node.kind != Node::Kind::Number || !is_integer_text(node.text) || out_of_range(node)) {
    return type_fault(node, "i64", path, fault);
  }
  // strtoll clamps on overflow and leaves errno alone on success, so errno must be cleared first.
  // 9223372036854775808 is finite as a double and is caught only here.
  errno = 0;
  long long value = std::strtoll(node.text.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    return fault_at("invalid value: " + echo("integer `", node.text, "`") + ", expected i64",
                    node.end, path, fault);
  }
  out = value;
  return true;
}

bool parse_query_i64(const std::string& text, std::int64_t& out, std::string& reason) {
  if (text.empty()) {
    reason = "cannot parse integer from empty string";
    return false;
  }
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A sign with nothing after it.
  if (digits.empty()) {
    reason = "invalid digit found in string";
    return false;
  }
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      reason = "invalid digit found in string";
      return false;
    }
    int d = c - '0';
    if (!negative) {
      // Tested before multiplying, since signed overflow is undefined. At 922337203685477580 a
      // next digit of 7 passes and gives the maximum, while 8 lowers the bound to
      // 922337203685477579 and is refused.
      if (value > (kMax - d) / 10) {
        reason = "number too large to fit in target type";
        return false;
      }
      value = value * 10 + d;
    } else {
      // Negative values are built downwards because the minimum has no positive counterpart;
      // -9223372036854775808 is accepted.
      if (value < (kMin + d) / 10) {
        reason = "number too small to fit in target type";
        return false;
      }
      value = value * 10 - d;
    }
  }
  out = value;
  return true;
}

bool parse_query_f64(const std::string& text, double& out, std::string& reason) {
  if (text.empty()) {
    reason = "cannot parse float from empty string";
    return false;
  }
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Only `a` is lowered, so `b` must be given in lower case.
  auto iequals = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  // Unlike the JSON decoder, a query may yield an infinity or NaN.
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return true;
  }
  if (iequals(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Decimal digits with an optional point and exponent; at least one digit in the mantissa.
  std::size_t i = 0;
  // Counts digits on both sides of the point, so "5." and ".5" pass and "." fails.
  std::size_t mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  bool valid = mantissa_digits > 0;
  if (valid && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent needs a digit: "1e" and "1e+" are refused.
    valid = exp_digits > 0;
  }
  // Anything left over, such as a trailing space or unit, refuses the whole text.
  if (!valid || i != body.size()) {
    reason = "invalid float literal";
    return false;
  }
  out = parse_real(text);
  return true;
}

// Exact match only: "True", "1" and an empty value are refused.
bool parse_query_bool(const std::string& text, bool& out, std::string& reason) {
  if (text == "true") {
    out = true;
    return true;
  }
  if (text == "false") {
    out = false;
    return true;
  }
  reason = "provided string was not `true` or `false`";
  return false;
}

}  // namespace kv::json::detail
