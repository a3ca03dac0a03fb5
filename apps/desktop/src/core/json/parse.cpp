/*
 * Reads JSON text into a tree of nodes by recursive descent and, on request, turns that tree into
 * free values. parse() sets a Parser over a new Document; run() reads one value and accepts
 * nothing but white space after it. The reading methods share one cursor, pos_, and on failure
 * record the fault and return null or false, which callers pass straight up, so the first fault
 * met is the one reported. describe() words such a fault for the user, while to_value() works on a
 * finished tree.
 */
#include "core/json/parse.hpp"

#include "core/util/number.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kv::json {

namespace {

// Containers sit at depths 0 to 127: 128 nested arrays or objects are read and the 129th is
// refused. This bounds the mutual recursion of value(), array() and object(), and so the stack it
// takes.
constexpr int kMaxDepth = 128;

}  // namespace

// Stays outside the unnamed namespace because Document befriends kv::json::Parser; a class of that
// name inside it would be a different one, without access to nodes_ and root_.
class Parser {
 public:
  Parser(std::string_view src, Document& doc, ParseFault& fault, NumberRange range)
      : src_(src), doc_(doc), fault_(fault), range_(range) {}

  // root_ is set only once the whole input is accepted. Document::root() dereferences it
  // unchecked, so a document whose run failed must not be handed out.
  bool run() {
    doc_.source_ = src_;
    skip_ws();
    Node* root = value(0);
    if (!root) return false;
    skip_ws();
    if (pos_ < src_.size()) return fail_here("trailing characters");
    doc_.root_ = root;
    return true;
  }

 private:
  // Each node has its own allocation, so the raw pointers in items, members and root_ hold while
  // nodes_ grows and when the Document is moved. Nodes made before a failure are freed with the
  // document.
  Node* make() {
    doc_.nodes_.push_back(std::make_unique<Node>());
    return doc_.nodes_.back().get();
  }

  // Index segments bring their own brackets and take no dot: "items", "[0]", "qty" give
  // items[0].qty.
  std::string path() const {
    std::string out;
    for (const auto& seg : path_) {
      if (!seg.empty() && seg[0] == '[') {
        out += seg;
      } else {
        if (!out.empty()) out.push_back('.');
        out += seg;
      }
    }
    return out;
  }

  // A fault at the byte under the cursor, or at the end when the input ran out.
  bool fail_here(std::string_view reason) {
    // The path is built at once, while path_ still holds the segments of the enclosing values;
    // array() and object() pop theirs only after value() has returned.
    fault_.path = path();
    fault_.reason = std::string(reason);
    // The offset is one more than the index: a fault at index 4 gives 5, which is also its column
    // on the first line.
    fault_.offset = pos_ < src_.size() ? pos_ + 1 : src_.size();
    return false;
  }
  Node* fail(std::string_view reason) {
    fail_here(reason);
    return nullptr;
  }

  void skip_ws() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= src_.size(); }

  // Picks the reader from the first byte alone, so callers skip white space beforehand. On success
  // the cursor rests just past the value.
  Node* value(int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    char c = src_[pos_];
    switch (c) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        Node* n = make();
        n->kind = Node::Kind::String;
        // The span from begin to end includes both quotes, while text holds the contents with
        // escapes decoded.
        n->begin = pos_;
        if (!string(n->text)) return nullptr;
        n->end = pos_;
        return n;
      }
      case 't':
        return literal("true", Node::Kind::Bool, true);
      case 'f':
        return literal("false", Node::Kind::Bool, false);
      case 'n':
        return literal("null", Node::Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail("expected value");
    }
  }

  // Going byte by byte puts the fault on the first wrong one: "trux" fails at column 4. What
  // follows the word is left to the caller, so a lone "truex" fails in run() as trailing
  // characters.
  Node* literal(std::string_view word, Node::Kind kind, bool b) {
    std::size_t begin = pos_;
    for (char expected : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (src_[pos_] != expected) return fail("expected ident");
      ++pos_;
    }
    Node* n = make();
    n->kind = kind;
    n->boolean = b;
    n->begin = begin;
    n->end = pos_;
    return n;
  }

  Node* number() {
    std::size_t begin = pos_;
    auto digit = [&] { return !at_end() && src_[pos_] >= '0' && src_[pos_] <= '9'; };
    if (src_[pos_] == '-') ++pos_;
    if (!digit()) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
    // A leading zero ends the integer part. For 012 the cursor stops on the 1, which the caller
    // then refuses, as trailing characters at top level or as a missing comma in an array.
    if (src_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && src_[pos_] == '.') {
      ++pos_;
      if (!digit()) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (!digit()) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (digit()) ++pos_;
    }
    Node* n = make();
    n->kind = Node::Kind::Number;
    n->text = std::string(src_.substr(begin, pos_ - begin));
    n->begin = begin;
    n->end = pos_;
    if (range_ == NumberRange::checked && !std::isfinite(parse_real(n->text))) {
      // The cursor is already past the number; one step back puts the fault on its last digit,
      // column 5 for a lone 1e400.
      --pos_;
      return fail("number out of range");
    }
    return n;
  }

  // Takes exactly four digits of either case, with the cursor just past the u. For 00e9 the total
  // runs 0, 0, 14, 233. On failure the cursor stays on the bad digit and out holds a partial
  // total.
  bool hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_here(string_fault::kEnd);
      char c = src_[pos_];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail_here(string_fault::kBadEscape);
      }
      out = out * 16 + d;
      ++pos_;
    }
    return true;
  }

  // Reads a string literal starting at the opening quote.
  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      if (at_end()) return fail_here(string_fault::kEnd);
      // Where char is signed, bytes from 0x80 up would be negative and fall under the control
      // character test below; the cast prevents that.
      auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail_here(string_fault::kControl);
      if (c == '\\') {
        ++pos_;
        if (at_end()) return fail_here(string_fault::kEnd);
        char e = src_[pos_++];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            unsigned cp;
            if (!hex4(cp)) return false;
            // A low surrogate is valid only as the second half of a pair, which is read further
            // down, so one met here is refused.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here(string_fault::kLoneSurrogate);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // Both bytes are checked for presence before either is read, so input that stops
              // after the first half fails here without an access past the end.
              if (pos_ + 1 >= src_.size() || src_[pos_] != '\\' || src_[pos_ + 1] != 'u') {
                return fail_here(string_fault::kHexEnd);
              }
              pos_ += 2;
              unsigned low;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return fail_here(string_fault::kLoneSurrogate);
              // Each half carries ten bits. For D83D DE00: 0x3D shifted by ten is 0xF400, plus
              // 0x200, plus 0x10000, gives 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            // The cursor moved past the escape letter when it was read; stepping back makes the
            // fault point at that letter.
            --pos_;
            return fail_here(string_fault::kBadEscape);
        }
        continue;
      }
      std::size_t len = utf8_sequence_at(src_, pos_);
      if (len == 0) return fail_here(string_fault::kBadCodePoint);
      out.append(src_.substr(pos_, len));
      pos_ += len;
    }
  }

  Node* array(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    Node* n = make();
    n->kind = Node::Kind::Array;
    n->begin = pos_++;
    skip_ws();
    if (!at_end() && src_[pos_] == ']') {
      n->end = ++pos_;
      return n;
    }
    for (;;) {
      skip_ws();
      // The index is the count of items already stored, so the third item is read under [2].
      std::string segment = std::to_string(n->items.size());
      segment.insert(segment.begin(), '[');
      segment.push_back(']');
      path_.push_back(std::move(segment));
      Node* item = value(depth + 1);
      path_.pop_back();
      if (!item) return nullptr;
      n->items.push_back(item);
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (src_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // Without this test the loop would go on to value() and report the bracket as "expected
        // value".
        if (!at_end() && src_[pos_] == ']') return fail("trailing comma");
        continue;
      }
      if (src_[pos_] == ']') {
        n->end = ++pos_;
        return n;
      }
      return fail("expected `,` or `]`");
    }
  }

  Node* object(int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    Node* n = make();
    n->kind = Node::Kind::Object;
    n->begin = pos_++;
    skip_ws();
    if (!at_end() && src_[pos_] == '}') {
      n->end = ++pos_;
      return n;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (src_[pos_] != '"') return fail("key must be a string");
      // Earlier keys are not searched, so a repeated member is stored again, in document order.
      Member m;
      if (!string(m.key)) return nullptr;
      m.key_end = pos_;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (src_[pos_] != ':') return fail("expected `:`");
      ++pos_;
      skip_ws();
      path_.push_back(m.key);
      m.value = value(depth + 1);
      path_.pop_back();
      // The fault text is complete by now, so the segment is popped before this test and path_
      // stays balanced on success and failure alike.
      if (!m.value) return nullptr;
      n->members.push_back(std::move(m));
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (src_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && src_[pos_] == '}') return fail("trailing comma");
        continue;
      }
      if (src_[pos_] == '}') {
        n->end = ++pos_;
        return n;
      }
      return fail("expected `,` or `}`");
    }
  }

  std::string_view src_;
  Document& doc_;
  ParseFault& fault_;
  NumberRange range_;
  std::size_t pos_ = 0;
  std::vector<std::string> path_;
};

std::string describe(std::string_view source, const ParseFault& fault, std::size_t column_shift) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t limit = std::min(fault.offset, source.size());
  for (std::size_t i = 0; i < limit; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::size_t column = (fault.offset >= line_start ? fault.offset - line_start : 0) + column_shift;
  std::string out;
  if (!fault.path.empty()) out = fault.path + ": ";
  out += fault.reason;
  out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

// `fault` is written only on failure; after a success it still holds what the caller passed in.
std::optional<Document> parse(std::string_view source, ParseFault& fault, NumberRange range) {
  Document doc;
  Parser parser(source, doc, fault, range);
  if (!parser.run()) return std::nullopt;
  return doc;
}

Value to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return Value();
    case Node::Kind::Bool:
      return Value(node.boolean);
    case Node::Kind::Number: {
      // The spelling decides the type: 150 becomes an integer, 150.0 and 15e1 become reals.
      if (node.text.find_first_of(".eE") == std::string::npos) {
        char* end = nullptr;
        // strtoll signals overflow through errno and does not clear it on success, so an old error
        // would be misread. 9223372036854775808, one above the largest integer, sets it and falls
        // through to a real.
        errno = 0;
        long long i = std::strtoll(node.text.c_str(), &end, 10);
        if (errno == 0) return Value(i);
      }
      return Value(parse_real(node.text));
    }
    case Node::Kind::String:
      return Value(node.text);
    case Node::Kind::Array: {
      Array out;
      out.reserve(node.items.size());
      for (const Node* item : node.items) out.push_back(to_value(*item));
      return Value(std::move(out));
    }
    case Node::Kind::Object: {
      // Starting from an object rather than a null value keeps an empty {} from turning into null.
      Value out = Value::object();
      for (const auto& m : node.members) out[m.key] = to_value(*m.value);
      return out;
    }
  }
  return Value();
}

}  // namespace kv::json
