// Strict decoding of request records from a parsed JSON document or from query pairs.
//
// A record declares its name and fields once:
//
//   struct LoginReq {
//     static constexpr std::string_view kName = "LoginReq";
//     std::string username;
//     std::string password;
//     template <class V> void visit(V& v) { v("username", username); v("password", password); }
//   };
//
// Field types: std::string, double, std::int64_t, bool, std::optional<T>, std::vector<T>, other
// records, and json::Value (any JSON, taken as it is). Nothing is converted between types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"

namespace kv::json {

struct DecodeFault {
  std::string path;
  std::string reason;
  std::size_t offset = 0;
  bool syntax = false;  // too many array elements reads as a syntax fault, like trailing text
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(T::kName)>> : std::true_type {};

// Helpers shared by the templates below (decode.cpp).
namespace detail {

class PathStack {
 public:
  void push_key(std::string_view key);
  void push_index(std::size_t index);
  void pop() { segments_.pop_back(); }
  std::string str() const;

 private:
  std::vector<std::string> segments_;
};

// serde-style description of what was found: "integer `5`", "string \"x\"", "map", ...; a
// longer string or number is shown by its first kEchoLimit characters (util/text.hpp) and its
// length.
std::string unexpected(const Node& node);
bool type_fault(const Node& node, std::string_view expected, const PathStack& path,
                DecodeFault& fault);
bool fault_at(std::string reason, std::size_t offset, const PathStack& path, DecodeFault& fault);
bool decode_string(const Node& node, std::string& out, const PathStack& path, DecodeFault& fault);
bool decode_bool(const Node& node, bool& out, const PathStack& path, DecodeFault& fault);
bool decode_f64(const Node& node, double& out, const PathStack& path, DecodeFault& fault);
bool decode_i64(const Node& node, std::int64_t& out, const PathStack& path, DecodeFault& fault);

// Query value conversions with the standard parse messages.
bool parse_query_i64(const std::string& text, std::int64_t& out, std::string& reason);
bool parse_query_f64(const std::string& text, double& out, std::string& reason);
bool parse_query_bool(const std::string& text, bool& out, std::string& reason);

}  // namespace detail

template <class T>
bool decode_node(const Node& node, T& out, detail::PathStack& path, DecodeFault& fault);

namespace detail {

template <class T>
bool decode_record(const Node& node, T& out, PathStack& path, DecodeFault& fault) {
  if (node.kind == Node::Kind::Object) {
    std::vector<bool> seen;
    for (const Member& m : node.members) {
      bool ok = true;
      std::size_t index = 0;
      auto match = [&](std::string_view name, auto& field) {
        if (!ok) return;
        std::size_t mine = index++;
        if (seen.size() <= mine) seen.resize(mine + 1, false);
        if (name != m.key) return;
        if (seen[mine]) {
          ok = fault_at("duplicate field `" + std::string(name) + "`", m.key_end, path, fault);
          return;
        }
        seen[mine] = true;
        path.push_key(m.key);
        ok = decode_node(*m.value, field, path, fault);
        path.pop();
      };
      out.visit(match);
      if (!ok) return false;
    }
    bool ok = true;
    std::size_t index = 0;
    auto check = [&](std::string_view name, auto& field) {
      using F = std::decay_t<decltype(field)>;
      std::size_t mine = index++;
      if (!ok || is_optional<F>::value) return;
      if (mine >= seen.size() || !seen[mine]) {
        ok = fault_at("missing field `" + std::string(name) + "`", node.end, path, fault);
      }
    };
    out.visit(check);
    return ok;
  }
  if (node.kind == Node::Kind::Array) {
    std::size_t count = 0;
    auto counter = [&](std::string_view, auto&) { ++count; };
    out.visit(counter);
    bool ok = true;
    std::size_t index = 0;
    auto take = [&](std::string_view, auto& field) {
      if (!ok) return;
      std::size_t mine = index++;
      if (mine >= node.items.size()) {
        ok = fault_at("invalid length " + std::to_string(node.items.size()) + ", expected struct " +
                          std::string(T::kName) + " with " + std::to_string(count) +
                          (count == 1 ? " element" : " elements"),
                      node.end, path, fault);
        return;
      }
      path.push_index(mine);
      ok = decode_node(*node.items[mine], field, path, fault);
      path.pop();
    };
    out.visit(take);
    if (!ok) return false;
    if (node.items.size() > count) {
      fault_at("trailing characters", node.items[count]->begin + 1, path, fault);
      fault.syntax = true;
      return false;
    }
    return true;
  }
  return type_fault(node, "struct " + std::string(T::kName), path, fault);
}

}  // namespace detail

template <class T>
bool decode_node(const Node& node, T& out, detail::PathStack& path, DecodeFault& fault) {
  if constexpr (is_optional<T>::value) {
    if (node.kind == Node::Kind::Null) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!decode_node(node, inner, path, fault)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::decode_string(node, out, path, fault);
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::decode_bool(node, out, path, fault);
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::decode_f64(node, out, path, fault);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return detail::decode_i64(node, out, path, fault);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = to_value(node);
    return true;
  } else if constexpr (is_vector<T>::value) {
    if (node.kind != Node::Kind::Array) return detail::type_fault(node, "a sequence", path, fault);
    out.clear();
    out.reserve(node.items.size());
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      typename T::value_type item{};
      path.push_index(i);
      bool ok = decode_node(*node.items[i], item, path, fault);
      path.pop();
      if (!ok) return false;
      out.push_back(std::move(item));
    }
    return true;
  } else {
    static_assert(is_record<T>::value, "unsupported field type");
    return detail::decode_record(node, out, path, fault);
  }
}

// Decodes a whole document's root into a record.
template <class T>
bool decode_document(const Document& doc, T& out, DecodeFault& fault) {
  detail::PathStack path;
  return decode_node(doc.root(), out, path, fault);
}

// Query strings: pairs already form-decoded, in order. Keys the record does not declare are
// skipped; a repeated key is a duplicate field.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

template <class T>
bool decode_query_value(const std::string& text, T& out, std::string& reason) {
  if constexpr (is_optional<T>::value) {
    typename T::value_type inner{};
    if (!decode_query_value(text, inner, reason)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = text;
    return true;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return detail::parse_query_i64(text, out, reason);
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::parse_query_f64(text, out, reason);
  } else {
    static_assert(std::is_same_v<T, bool>, "unsupported query field type");
    return detail::parse_query_bool(text, out, reason);
  }
}

// On failure `error` holds "key: reason" or the bare reason for missing/duplicate fields.
template <class T>
bool decode_query(const QueryPairs& pairs, T& out, std::string& error) {
  std::vector<bool> seen;
  for (const auto& [key, text] : pairs) {
    bool ok = true;
    std::size_t index = 0;
    auto match = [&](std::string_view name, auto& field) {
      if (!ok) return;
      std::size_t mine = index++;
      if (seen.size() <= mine) seen.resize(mine + 1, false);
      if (name != key) return;
      if (seen[mine]) {
        error = "duplicate field `" + std::string(name) + "`";
        ok = false;
        return;
      }
      seen[mine] = true;
      std::string reason;
      if (!decode_query_value(text, field, reason)) {
        error = key + ": " + reason;
        ok = false;
      }
    };
    out.visit(match);
    if (!ok) return false;
  }
  bool ok = true;
  std::size_t index = 0;
  auto check = [&](std::string_view name, auto& field) {
    using F = std::decay_t<decltype(field)>;
    std::size_t mine = index++;
    if (!ok || is_optional<F>::value) return;
    if (mine >= seen.size() || !seen[mine]) {
      error = "missing field `" + std::string(name) + "`";
      ok = false;
    }
  };
  out.visit(check);
  return ok;
}

}  // namespace kv::json
