#include "core/backup/restore_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/backup/records.hpp"
#include "core/http/decode.hpp"
#include "core/json/parse.hpp"
#include "core/util/text.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

BodyBytes::BodyBytes(const http::Request& req) {
  if (!req.body_file.empty()) {
    open(req.body_file);
    return;
  }
  memory_ = &req.body;
  size_ = req.body.size();
}

BodyBytes::BodyBytes(const fs::path& file) {
  open(file);
}

void BodyBytes::open(const fs::path& file) {
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
}

BodyBytes::~BodyBytes() {
  if (fd_ >= 0) ::close(fd_);
}

bool BodyBytes::read(std::uint64_t offset, std::size_t length, std::string& out) const {
  if (offset >= size_) {
    out.clear();
    return true;
  }
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  if (memory_) {
    out.assign(*memory_, static_cast<std::size_t>(offset), length);
    return true;
  }
  // A buffer read into again keeps its size, so it is not cleared for nothing each time.
  out.resize(length);
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t n =
        ::pread(fd_, out.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

constexpr std::size_t kChunk = 4 * 1024 * 1024;
constexpr std::size_t kWriteAbove = 1024 * 1024;
constexpr std::string_view kTooMuch =
    "Data backup tidak valid: isi selain data_base64 melebihi 64 KB";
constexpr std::string_view kReadFailed = "Gagal membaca isi permintaan";

// The strict reader's reasons for faults inside a string.
namespace string_fault = json::string_fault;

// A fault with its offset counted as the strict reader counts it: the byte's position plus one,
// or the body's size when the body ran out.
struct Fault {
  std::string_view reason;
  std::uint64_t offset = 0;
};

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of one JSON string between its quotes, one at a time, read by the strict reader's
// rules: its first fault where that reader finds it, the text without its escapes (into `out`
// when set), and where that text lies once trimmed of white space.
class StringText {
 public:
  explicit StringText(std::uint64_t body_size, std::string* out = nullptr)
      : body_size_(body_size), out_(out) {}

  void put(unsigned char c, std::uint64_t at) {
    if (fault_) return;
    switch (state_) {
      case State::text:
        if (c >= 0x20 && c < 0x80 && c != '\\') return emit_ascii(c);
        if (c < 0x20) return fail(string_fault::kControl, at + 1);
        if (c == '\\') {
          escaped_ = true;
          state_ = State::escape;
          return;
        }
        return start_sequence(c, at);
      case State::escape:
        return escape(c, at);
      case State::hex:
      case State::low_hex: {
        int digit = hex_digit(c);
        if (digit < 0) return fail(string_fault::kBadEscape, at + 1);
        hex_ = hex_ * 16 + static_cast<unsigned>(digit);
        if (++digits_ == 4) hex_done(at + 1);
        return;
      }
      case State::after_high:
        if (c != '\\') return fail(string_fault::kHexEnd, at + 1);
        backslash_at_ = at;
        state_ = State::after_high_backslash;
        return;
      case State::after_high_backslash:
        if (c != 'u') return fail(string_fault::kHexEnd, backslash_at_ + 1);
        begin_hex(State::low_hex);
        return;
      case State::sequence:
        return continue_sequence(c);
    }
  }

  // The closing quote at `at`, or (`at` the body's size) the end of the body inside the string.
  void finish(std::uint64_t at) {
    if (fault_) return;
    const bool eof = at >= body_size_;
    switch (state_) {
      case State::text:
        if (eof) fail(string_fault::kEnd, body_size_);
        return;
      case State::escape:
        return fail(string_fault::kEnd, body_size_);
      case State::after_high_backslash:
        return fail(string_fault::kHexEnd, backslash_at_ + 1);
      case State::hex:
      case State::low_hex:
        return eof ? fail(string_fault::kEnd, body_size_) : fail(string_fault::kBadEscape, at + 1);
      case State::after_high:
        return fail(string_fault::kHexEnd, eof ? body_size_ : at + 1);
      case State::sequence:
        return fail(string_fault::kBadCodePoint, lead_at_ + 1);
    }
  }

  // A run of bytes that are neither a quote, a backslash, a control character nor part of a
  // sequence: as put one by one, only without the step per byte (the archive's text is one
  // such run).
  void put_plain(std::string_view run, std::uint64_t at) {
    if (fault_ || state_ != State::text) {
      for (std::size_t i = 0; i < run.size(); ++i) put(static_cast<unsigned char>(run[i]), at + i);
      return;
    }
    // The only white space among such bytes is the space.
    const std::size_t first = run.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      if (!solid_) first_solid_ = size_ + first;
      solid_ = true;
      solid_end_ = size_ + run.find_last_not_of(' ') + 1;
    }
    size_ += run.size();
    if (out_) out_->append(run);
  }

  const std::optional<Fault>& fault() const { return fault_; }
  bool escaped() const { return escaped_; }
  // The trimmed text, in offsets of the text without escapes.
  std::uint64_t trimmed_begin() const { return solid_ ? first_solid_ : size_; }
  std::uint64_t trimmed_end() const { return solid_ ? solid_end_ : size_; }

 private:
  enum class State { text, escape, hex, low_hex, after_high, after_high_backslash, sequence };

  void fail(std::string_view reason, std::uint64_t offset) {
    fault_ = Fault{reason, std::min(offset, body_size_)};
  }

  void escape(unsigned char c, std::uint64_t at) {
    char plain;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = static_cast<char>(c);
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return begin_hex(State::hex);
      default:
        return fail(string_fault::kBadEscape, at + 1);
    }
    state_ = State::text;
    emit_ascii(static_cast<unsigned char>(plain));
  }

  void begin_hex(State state) {
    state_ = state;
    hex_ = 0;
    digits_ = 0;
  }

  // `next`: the position after the fourth digit.
  void hex_done(std::uint64_t next) {
    const std::uint64_t offset = next < body_size_ ? next + 1 : body_size_;
    if (state_ == State::hex) {
      if (hex_ >= 0xDC00 && hex_ <= 0xDFFF) return fail(string_fault::kLoneSurrogate, offset);
      if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
        high_ = hex_;
        state_ = State::after_high;
        return;
      }
      state_ = State::text;
      return emit(hex_);
    }
    if (hex_ < 0xDC00 || hex_ > 0xDFFF) return fail(string_fault::kLoneSurrogate, offset);
    state_ = State::text;
    emit(0x10000 + ((high_ - 0xD800) << 10) + (hex_ - 0xDC00));
  }

  void start_sequence(unsigned char c, std::uint64_t at) {
    lead_at_ = at;
    need_ = static_cast<int>(utf8_sequence_length(c));
    if (need_ < 2) return fail(string_fault::kBadCodePoint, at + 1);
    cp_ = utf8_lead_bits(c);
    have_ = 1;
    state_ = State::sequence;
  }

  void continue_sequence(unsigned char c) {
    if ((c & 0xC0) != 0x80) return fail(string_fault::kBadCodePoint, lead_at_ + 1);
    cp_ = (cp_ << 6) | (c & 0x3F);
    if (++have_ < need_) return;
    if (!utf8_well_formed(cp_, need_)) return fail(string_fault::kBadCodePoint, lead_at_ + 1);
    state_ = State::text;
    emit(cp_);
  }

  void emit_ascii(unsigned char c) {
    if (!is_white_space(c)) solid(1);
    ++size_;
    if (out_) out_->push_back(static_cast<char>(c));
  }

  void emit(unsigned cp) {
    if (cp < 0x80) return emit_ascii(static_cast<unsigned char>(cp));
    bytes_.clear();
    append_utf8(bytes_, cp);
    if (!is_white_space(cp)) solid(bytes_.size());
    size_ += bytes_.size();
    if (out_) out_->append(bytes_);
  }

  void solid(std::size_t n) {
    if (!solid_) first_solid_ = size_;
    solid_ = true;
    solid_end_ = size_ + n;
  }

  std::uint64_t body_size_;
  std::string* out_;
  State state_ = State::text;
  std::optional<Fault> fault_;
  bool escaped_ = false;
  unsigned hex_ = 0;
  unsigned high_ = 0;
  int digits_ = 0;
  std::uint64_t backslash_at_ = 0;
  std::uint64_t lead_at_ = 0;
  unsigned cp_ = 0;
  int need_ = 0;
  int have_ = 0;
  std::uint64_t size_ = 0;  // bytes of text without escapes so far
  std::string bytes_;       // of the code point being given out
  bool solid_ = false;
  std::uint64_t first_solid_ = 0;
  std::uint64_t solid_end_ = 0;
};

// The string whose content is left out of the skeleton: the archive's text.
struct Cut {
  std::size_t at = 0;  // where its content begins, in the skeleton and in the body alike
  std::uint64_t length = 0;
  std::string path;  // "data_base64", or "[0]" for the array form
  StringText text;
};

// One pass over the body: every byte but the archive text's goes into the skeleton, which is
// the body with that text cut to "". The text is the string value of the member data_base64 of
// a root object, or the first item of a root array; the structure is followed only as far as
// that needs. Where the body is no JSON the skeleton keeps the fault, and the strict reader
// finds it there.
class Scanner {
 public:
  explicit Scanner(std::uint64_t body_size) : body_size_(body_size) {}

  // False once the skeleton outgrows kOtherPartsLimit.
  bool feed(std::string_view chunk, std::uint64_t offset) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const auto c = static_cast<unsigned char>(chunk[i]);
      const std::uint64_t at = offset + i;
      if (cutting_) {
        if (!escape_ && c == '"') {
          cutting_ = false;
          in_string_ = false;
          cut_->text.finish(at);
          cut_->length = at - cut_->at;
          skeleton_.push_back('"');
          value_done();
          continue;
        }
        if (!escape_ && plain(c)) {
          std::size_t end = i + 1;
          while (end < chunk.size() && plain(static_cast<unsigned char>(chunk[end]))) ++end;
          cut_->text.put_plain(chunk.substr(i, end - i), at);
          i = end - 1;
          continue;
        }
        escape_ = !escape_ && c == '\\';
        cut_->text.put(c, at);
        continue;
      }
      skeleton_.push_back(static_cast<char>(c));
      if (skeleton_.size() > kOtherPartsLimit) return false;
      if (in_string_) {
        string_byte(c);
      } else {
        structure(c, at);
      }
    }
    return true;
  }

  void end() {
    if (!cutting_) return;
    cut_->text.finish(body_size_);
    cut_->length = body_size_ - cut_->at;
  }

  const std::string& skeleton() const { return skeleton_; }
  std::optional<Cut>& cut() { return cut_; }

 private:
  enum class Kind : char { object, array };

  // A byte of a string that StringText::put_plain may take in a run.
  static bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  bool at_root_member() const { return stack_.size() == 1; }

  void string_byte(unsigned char c) {
    if (escape_) {
      escape_ = false;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      in_string_ = false;
      if (reading_key_) {
        reading_key_ = false;
        archive_member_ = is_archive_key(key_);
        key_.clear();
      } else {
        value_done();
      }
      return;
    }
    if (reading_key_) key_.push_back(static_cast<char>(c));
  }

  void structure(unsigned char c, std::uint64_t at) {
    switch (c) {
      case '{':
      case '[':
        stack_.push_back(c == '{' ? Kind::object : Kind::array);
        if (at_root_member()) {
          at_value_ = c == '[';
          index_ = 0;
        }
        return;
      case '}':
      case ']':
        if (!stack_.empty()) stack_.pop_back();
        value_done();
        return;
      case ':':
        if (at_root_member() && stack_.back() == Kind::object) at_value_ = true;
        return;
      case ',':
        if (!at_root_member()) return;
        at_value_ = stack_.back() == Kind::array;
        archive_member_ = false;
        ++index_;
        return;
      case '"':
        in_string_ = true;
        if (!at_root_member()) return;
        if (stack_.back() == Kind::object && !at_value_) {
          reading_key_ = true;
          return;
        }
        if (cut_ || !at_value_) return;
        if (stack_.back() == Kind::object ? archive_member_ : index_ == 0) {
          cutting_ = true;
          cut_.emplace(Cut{static_cast<std::size_t>(at + 1), 0,
                           stack_.back() == Kind::object ? "data_base64" : "[0]",
                           StringText(body_size_)});
        }
        return;
      default:
        return;
    }
  }

  // A value of a root member ended (or a container closed within one).
  void value_done() {
    if (!at_root_member()) return;
    at_value_ = false;
    archive_member_ = false;
  }

  static bool is_archive_key(const std::string& raw) {
    const std::string quoted = '"' + raw + '"';
    json::ParseFault ignored;
    auto key = json::parse(quoted, ignored);
    return key && key->root().text == "data_base64";
  }

  std::uint64_t body_size_;
  std::string skeleton_;
  std::vector<Kind> stack_;  // never deeper than the skeleton is long
  bool in_string_ = false;
  bool escape_ = false;
  bool cutting_ = false;
  bool reading_key_ = false;
  std::string key_;
  bool archive_member_ = false;  // the root member being read is data_base64
  bool at_value_ = false;        // a root member's value (or a root array's item) comes next
  std::size_t index_ = 0;        // of the root array's item
  std::optional<Cut> cut_;
};

// "path: reason at line L column C" of a fault found in the skeleton, counted in the body.
std::string where_in_body(const std::string& skeleton, const json::ParseFault& fault,
                          const std::optional<Cut>& cut) {
  std::size_t shift = 0;
  if (cut && fault.offset > cut->at) {
    const std::size_t line_break = skeleton.find('\n', cut->at);
    if (line_break == std::string::npos || line_break >= fault.offset) {
      shift = static_cast<std::size_t>(cut->length);
    }
  }
  return json::describe(skeleton, fault, shift);
}

const json::Node* archive_node(const json::Node& root) {
  if (root.kind == json::Node::Kind::Array) return root.items.empty() ? nullptr : root.items[0];
  if (root.kind != json::Node::Kind::Object) return nullptr;
  for (const auto& member : root.members) {
    if (member.key == "data_base64") return member.value;
  }
  return nullptr;
}

Result<ArchiveText> write_unescaped(const BodyBytes& body, const Cut& cut,
                                    const fs::path& scratch_dir) {
  auto scratch = make_scratch_file(scratch_dir, "_restore_text-");
  if (!scratch) return std::move(scratch).error();
  int fd = ::open(scratch->path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return internal_error(scratch->path().string() + ": " + std::strerror(errno));
  std::string out;
  StringText text(body.size(), &out);
  std::string chunk;
  bool written = true;
  const std::uint64_t end = cut.at + cut.length;
  for (std::uint64_t offset = cut.at; written && offset < end; offset += chunk.size()) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - offset));
    if (!body.read(offset, length, chunk) || chunk.empty()) {
      ::close(fd);
      return internal_error(std::string(kReadFailed));
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      text.put(static_cast<unsigned char>(chunk[i]), offset + i);
      if (out.size() >= kWriteAbove) {
        written = write_all(fd, out.data(), out.size());
        out.clear();
      }
    }
  }
  text.finish(end);
  written = written && write_all(fd, out.data(), out.size());
  if (::close(fd) != 0 || !written) {
    return internal_error(scratch->path().string() + ": " + std::strerror(errno));
  }
  ArchiveText found;
  found.begin = text.trimmed_begin();
  found.length = text.trimmed_end() - text.trimmed_begin();
  found.unescaped.emplace(std::move(scratch).value());
  return found;
}

}  // namespace

Result<ArchiveText> find_archive_text(const BodyBytes& body, const fs::path& scratch_dir) {
  Scanner scan(body.size());
  bool whole = true;
  std::string chunk;
  for (std::uint64_t offset = 0; whole && offset < body.size(); offset += chunk.size()) {
    if (!body.read(offset, kChunk, chunk) || chunk.empty()) {
      return internal_error(std::string(kReadFailed));
    }
    whole = scan.feed(chunk, offset);
  }
  if (whole) scan.end();
  const std::string& skeleton = scan.skeleton();
  const std::optional<Cut>& cut = scan.cut();

  json::ParseFault syntax;
  auto doc = json::parse(skeleton, syntax, json::NumberRange::deferred);
  // The strict reader stops at its first fault: one in the archive's text comes before any that
  // the skeleton shows from the text on.
  if (cut && cut->text.fault() && (doc || syntax.offset >= cut->at)) {
    const Fault& fault = *cut->text.fault();
    json::ParseFault inside{cut->path, std::string(fault.reason), cut->at};
    return http::detail::body_rejection(
        true, json::describe(skeleton, inside, static_cast<std::size_t>(fault.offset - cut->at)));
  }
  // Cut off at the limit: a fault before the last few bytes is the reader's answer; one at the
  // end only says that the text went on.
  constexpr std::size_t kCutOffSlack = 4;
  const bool at_cut_off = !whole && (doc || syntax.offset + kCutOffSlack > skeleton.size());
  if (at_cut_off) return bad_request(std::string(kTooMuch));
  if (!doc) return http::detail::body_rejection(true, where_in_body(skeleton, syntax, cut));
  DatabaseRestoreBody record;
  json::DecodeFault shape;
  if (!json::decode_document(*doc, record, shape)) {
    json::ParseFault at{shape.path, shape.reason, shape.offset};
    return http::detail::body_rejection(shape.syntax, where_in_body(skeleton, at, cut));
  }
  const json::Node* node = archive_node(doc->root());
  ArchiveText found;
  if (!cut || !node || node->begin + 1 != cut->at) {
    found.small = std::string(trim_unicode_space(record.data_base64));
    return found;
  }
  if (cut->text.escaped()) return write_unescaped(body, *cut, scratch_dir);
  found.begin = cut->at + cut->text.trimmed_begin();
  found.length = cut->text.trimmed_end() - cut->text.trimmed_begin();
  return found;
}

}  // namespace kv::backup
