/*
 * Turns the raw parts of a request into checked values: the body into a JSON document, the query
 * string into pairs, a path segment into text. The record decoders in the header call the detail
 * functions, which also build the rejections with their fixed statuses. Path and query share one
 * percent decoder but differ on bad UTF-8: a path parameter is refused, a query text is repaired.
 */
#include "core/http/decode.hpp"

#include <cctype>

#include "core/util/text.hpp"

namespace kv::http {

namespace {

constexpr std::string_view kSyntaxLead = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShapeLead =
    "Failed to deserialize the JSON body into the target type: ";

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
  // cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// application/json, or application/...+json; parameters allowed; case ignored.
bool is_json_content_type(std::optional<std::string_view> header) {
  if (!header) return false;
  // Without a semicolon find gives npos and substr takes the whole header. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  std::string type = lower(trim(header->substr(0, header->find(';'))));
  if (type == "application/json") return true;
  constexpr std::string_view kPrefix = "application/";
  if (type.rfind(kPrefix, 0) != 0) return false;
  std::string_view sub = std::string_view(type).substr(kPrefix.size());
  // More than five characters means something must stand before the suffix:
  // "application/problem+json" passes, "application/+json" does not.
  return sub.size() > 5 && sub.substr(sub.size() - 5) == "+json";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A broken escape such as "%4" or "%zz" is kept as it stands. "%41" gives 4 * 16 + 1 = 65, the
// letter A. An escaped plus, "%2B", stays a plus even when plus_is_space is set, as decoded bytes
// skip that rule.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

namespace detail {

Result<json::Document> parse_body(const Request& req, json::NumberRange range) {
  // Type, then size, then syntax: a request failing several gets the first one's status, and an
  // oversized body is never parsed.
  if (!is_json_content_type(req.header("Content-Type"))) {
    return Error{415, "Expected request with `Content-Type: application/json`"};
  }
  // The flag is needed beside the size, because the engine hands on an empty body when the limit
  // was passed.
  if (req.body_over_limit || req.body.size() > req.body_limit) {
    return Error{413, "Failed to buffer the request body: length limit exceeded"};
  }
  json::ParseFault fault;
  auto doc = json::parse(req.body, fault, range);
  if (!doc) return body_rejection(true, json::describe(req.body, fault));
  return std::move(*doc);
}

Error shape_error(const json::Document& doc, const json::DecodeFault& fault) {
  json::ParseFault where{fault.path, fault.reason, fault.offset};
  return body_rejection(fault.syntax, json::describe(doc.source(), where));
}

Error body_rejection(bool syntax, const std::string& where) {
  if (syntax) return Error{400, std::string(kSyntaxLead) + where};
  return Error{422, std::string(kShapeLead) + where};
}

// Pairs are split before decoding, so an escaped "&" or "=" stays inside its value. "a=1&&b=x=y&c"
// gives a with "1", b with "x=y" and c with an empty value. Repeated keys are all kept, in order.
json::QueryPairs parse_query_pairs(std::string_view query) {
  json::QueryPairs pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    pairs.emplace_back(lossy_utf8(percent_decode(key, true)),
                       lossy_utf8(percent_decode(value, true)));
  }
  return pairs;
}

Error query_error(const std::string& text) {
  return Error{400, "Failed to deserialize query string: " + text};
}

}  // namespace detail

Result<std::string> path_param(const Request& req, std::string_view name) {
  // Names and raw values are matched by index; the loop stops at the shorter list.
  for (std::size_t i = 0; i < req.param_names.size() && i < req.raw_params.size(); ++i) {
    if (req.param_names[i] != name) continue;
    // In a path a plus is an ordinary character, so it is not turned into a space.
    std::string decoded = percent_decode(req.raw_params[i], false);
    if (!is_valid_utf8(decoded)) {
      return Error{400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`"};
    }
    return decoded;
  }
  // Reached when the route's pattern lacks the name, which is a mistake in the registration and
  // not in the request, hence 500.
  return Error{500, "route has no parameter " + std::string(name)};
}

Result<json::Value> decode_free_body(const Request& req) {
  auto doc = detail::parse_body(req, json::NumberRange::checked);
  if (!doc) return std::move(doc).error();
  return json::to_value(doc->root());
}

}  // namespace kv::http
