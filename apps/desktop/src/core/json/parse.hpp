// A strict JSON reader (RFC 8259) that keeps what record decoding needs and generic readers
// drop: member order, repeated members, the raw text of numbers and byte offsets for
// "at line L column C".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace kv::json {

struct Node;

struct Member {
  std::string key;
  std::size_t key_end = 0;  // offset just past the key's closing quote
  Node* value = nullptr;
};

struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string contents, or the number as written
  std::vector<Node*> items;
  std::vector<Member> members;
  std::size_t begin = 0;  // offset of the first byte
  std::size_t end = 0;    // offset just past the last byte
};

// Owns the nodes of one parsed document.
class Document {
 public:
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  const Node& root() const { return *root_; }
  std::string_view source() const { return source_; }

 private:
  friend class Parser;
  std::vector<std::unique_ptr<Node>> nodes_;
  Node* root_ = nullptr;
  std::string_view source_;
};

// A fault with where it lies: a path such as items[0].qty (empty at top level), the reason,
// and the byte position that line and column are counted from.
struct ParseFault {
  std::string path;
  std::string reason;
  std::size_t offset = 0;  // bytes consumed up to and including the fault
};

// The reader's reasons for faults inside a string literal; a reader that scans strings of its
// own (the restore body) gives the same ones.
namespace string_fault {
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kEnd = "EOF while parsing a string";
constexpr std::string_view kBadEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kHexEnd = "unexpected end of hex escape";
constexpr std::string_view kBadCodePoint = "invalid unicode code point";
}  // namespace string_fault

// "path: reason at line L column C" (no path part at top level). `column_shift` bytes are added
// to the column: those of a text cut out of the fault's line before it.
std::string describe(std::string_view source, const ParseFault& fault,
                     std::size_t column_shift = 0);

// What the reader does with a number beyond the range of a double (1e400, or 401 digits).
enum class NumberRange {
  checked,   // refused: "number out of range" (free JSON values cannot hold it)
  deferred,  // kept as written; a record refuses it only where a declared field reads it
};

// Parses one JSON value followed by nothing but white space. `source` must outlive the result.
std::optional<Document> parse(std::string_view source, ParseFault& fault,
                              NumberRange range = NumberRange::checked);

// The free JSON value of a node; a repeated member keeps its last value.
Value to_value(const Node& node);

}  // namespace kv::json
