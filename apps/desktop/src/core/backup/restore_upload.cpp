#include "core/backup/restore_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/backup/archive.hpp"
#include "core/backup/records.hpp"
#include "core/catalogue/image_base64.hpp"
#include "core/http/decode.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 4 * 1024 * 1024;  // a multiple of four base64 symbols
constexpr std::string_view kBase64Lead = "Data backup tidak valid: ";
constexpr std::string_view kKey = "\"data_base64\"";

Error errno_error(const fs::path& path) {
  return internal_error(path.string() + ": " + std::strerror(errno));
}

// The request's body, read piece by piece wherever it lies.
class BodyBytes {
 public:
  explicit BodyBytes(const http::Request& req) : req_(req) {
    if (req.body_file.empty()) {
      size_ = req.body.size();
      return;
    }
    fd_ = ::open(req.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~BodyBytes() {
    if (fd_ >= 0) ::close(fd_);
  }
  BodyBytes(const BodyBytes&) = delete;
  BodyBytes& operator=(const BodyBytes&) = delete;

  bool ok() const { return req_.body_file.empty() || fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // Up to `length` bytes from `offset` into `out`; false on a read error.
  bool read(std::uint64_t offset, std::size_t length, std::string& out) const {
    out.clear();
    if (offset >= size_) return true;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    if (fd_ < 0) {
      out.assign(req_.body, static_cast<std::size_t>(offset), length);
      return true;
    }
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

 private:
  const http::Request& req_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Span {
  std::uint64_t begin = 0;
  std::uint64_t length = 0;
};

// The body as the browser sends it, {"data_base64":"<plain base64>"} with white space between
// the tokens, found in one pass; anything else (escapes, other members, a syntax fault) is left
// to the shared decoder. The span is trimmed of the spaces the decoder's caller would trim.
std::optional<Span> plain_body(const BodyBytes& body) {
  enum class At { open, key, colon, quote, text, close, end };
  At at = At::open;
  std::size_t key_seen = 0;
  std::uint64_t text_begin = 0;
  std::uint64_t first_solid = 0;
  std::uint64_t solid_end = 0;
  bool solid = false;
  std::string chunk;
  for (std::uint64_t offset = 0; offset < body.size(); offset += chunk.size()) {
    if (!body.read(offset, kChunk, chunk) || chunk.empty()) return std::nullopt;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      const std::uint64_t here = offset + i;
      switch (at) {
        case At::open:
          if (json_space(c)) break;
          if (c != '{') return std::nullopt;
          at = At::key;
          break;
        case At::key:
          if (key_seen == 0 && json_space(c)) break;
          if (c != kKey[key_seen]) return std::nullopt;
          if (++key_seen == kKey.size()) at = At::colon;
          break;
        case At::colon:
          if (json_space(c)) break;
          if (c != ':') return std::nullopt;
          at = At::quote;
          break;
        case At::quote:
          if (json_space(c)) break;
          if (c != '"') return std::nullopt;
          text_begin = here + 1;
          at = At::text;
          break;
        case At::text:
          if (c == '"') {
            at = At::close;
            break;
          }
          if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
          if (c != ' ') {
            if (!solid) first_solid = here;
            solid = true;
            solid_end = here + 1;
          }
          break;
        case At::close:
          if (json_space(c)) break;
          if (c != '}') return std::nullopt;
          at = At::end;
          break;
        case At::end:
          if (!json_space(c)) return std::nullopt;
          break;
      }
    }
  }
  if (at != At::end) return std::nullopt;
  if (!solid) return Span{text_begin, 0};
  return Span{first_solid, solid_end - first_solid};
}

Result<std::string> whole_body(const BodyBytes& body) {
  std::string all;
  std::string chunk;
  for (std::uint64_t offset = 0; offset < body.size(); offset += chunk.size()) {
    if (!body.read(offset, kChunk, chunk) || chunk.empty()) {
      return internal_error("Gagal membaca isi permintaan");
    }
    all += chunk;
  }
  return all;
}

// The base64 text of an upload, read in pieces.
class Text {
 public:
  Text(const RestoreUpload& upload, const BodyBytes& body) : upload_(upload), body_(body) {}
  std::uint64_t size() const { return upload_.decoded ? upload_.text.size() : upload_.length; }
  bool read(std::uint64_t offset, std::size_t length, std::string& out) const {
    if (!upload_.decoded) return body_.read(upload_.begin + offset, length, out);
    out.assign(upload_.text, static_cast<std::size_t>(offset),
               static_cast<std::size_t>(std::min<std::uint64_t>(length, size() - offset)));
    return true;
  }

 private:
  const RestoreUpload& upload_;
  const BodyBytes& body_;
};

Error base64_error(const Base64Fault& fault, std::uint64_t shift) {
  return bad_request(std::string(kBase64Lead) + catalogue::base64_fault_reason(fault, shift));
}

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::array<std::uint8_t, 256> kTable = [] {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}();

// Strict standard base64 into `fd`, with the very faults (and offsets) of kv::base64_decode on
// the whole text: its leading check of a lone stray last byte, the body of full quads, then
// the last quad decoded by it.
Status decode_into(const Text& text, int fd, const fs::path& file) {
  const std::uint64_t n = text.size();
  const std::uint64_t rem = n % 4;
  std::string piece;
  if (rem == 1) {
    if (!text.read(n - 1, 1, piece) || piece.size() != 1) return internal_error("baca gagal");
    if (piece[0] != '=' && kTable[static_cast<unsigned char>(piece[0])] == kInvalid) {
      return base64_error(
          {Base64Fault::Kind::invalid_symbol, static_cast<unsigned char>(piece[0]), n - 1}, 0);
    }
  }
  std::uint64_t body = n - rem;
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;
  std::string out;
  for (std::uint64_t at = 0; at < body; at += piece.size()) {
    if (!text.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, body - at)),
                   piece) ||
        piece.empty()) {
      return internal_error("Gagal membaca isi permintaan");
    }
    out.resize(piece.size() / 4 * 3);
    char* o = out.data();
    for (std::size_t i = 0; i < piece.size(); i += 4) {
      std::uint32_t quad = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        std::uint8_t m = kTable[static_cast<unsigned char>(piece[i + k])];
        if (m == kInvalid) {
          return base64_error({Base64Fault::Kind::invalid_symbol,
                               static_cast<unsigned char>(piece[i + k]), at + i + k},
                              0);
        }
        quad = (quad << 6) | m;
      }
      *o++ = static_cast<char>(quad >> 16);
      *o++ = static_cast<char>(quad >> 8);
      *o++ = static_cast<char>(quad);
    }
    if (!write_all(fd, out.data(), out.size())) return errno_error(file);
  }
  if (!text.read(body, static_cast<std::size_t>(n - body), piece)) {
    return internal_error("Gagal membaca isi permintaan");
  }
  Base64Decoded tail = base64_decode(piece);
  if (!tail) return base64_error(*tail.fault, body);
  if (!write_all(fd, tail.bytes.data(), tail.bytes.size())) return errno_error(file);
  return Ok{};
}

Result<json::Value> store(const RestoreUpload& upload) {
  auto pending = pending_restore_path();
  if (!pending) return std::move(pending).error();
  const auto data_dir = pending->parent_path();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return internal_error(ec.message());

  BodyBytes body(*upload.request);
  if (!body.ok()) return errno_error(upload.request->body_file);
  auto scratch = make_scratch_file(data_dir, "_restore_upload-");
  if (!scratch) return std::move(scratch).error();
  {
    int fd = ::open(scratch->path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_error(scratch->path());
    Status decoded = decode_into(Text(upload, body), fd, scratch->path());
    if (decoded && ::fsync(fd) != 0) decoded = errno_error(scratch->path());
    if (::close(fd) != 0 && decoded) decoded = errno_error(scratch->path());
    if (!decoded) return std::move(decoded).error();
  }
  KV_TRY(verify_backup_archive(scratch->path(), data_dir));
  fs::rename(scratch->path(), *pending, ec);
  if (ec) return internal_error(pending->string() + ": " + ec.message());
  scratch->release();
  KV_TRY(sync_dir(data_dir));
  json::Value reply = json::Value::object();
  reply["message"] = "Backup database siap dipulihkan. Aplikasi akan dimulai ulang.";
  reply["needs_restart"] = true;
  reply["success"] = true;
  return reply;
}

}  // namespace

Result<RestoreUpload> read_restore_upload(const http::Request& req) {
  BodyBytes body(req);
  if (!body.ok()) return errno_error(req.body_file);
  // The decoder's refusals that come before the JSON itself, in its order.
  {
    http::Request probe;
    probe.headers = req.headers;
    probe.body_limit = req.body_limit;
    probe.body_over_limit = req.body_over_limit || body.size() > req.body_limit;
    auto refused = http::detail::parse_body(probe, json::NumberRange::deferred);
    if (!refused && refused.error().status != 400) return std::move(refused).error();
  }
  RestoreUpload upload;
  upload.request = &req;
  if (auto span = plain_body(body)) {
    upload.begin = span->begin;
    upload.length = span->length;
    return upload;
  }
  // Another shape: read as any body is, for the decoder's own texts.
  http::Request whole;
  whole.headers = req.headers;
  whole.body_limit = req.body_limit;
  if (req.body_file.empty()) {
    auto decoded = http::decode_body<DatabaseRestoreBody>(req);
    if (!decoded) return std::move(decoded).error();
    upload.text = std::string(trim_unicode_space(decoded->data_base64));
  } else {
    auto all = whole_body(body);
    if (!all) return std::move(all).error();
    whole.body = std::move(all).value();
    auto decoded = http::decode_body<DatabaseRestoreBody>(whole);
    if (!decoded) return std::move(decoded).error();
    upload.text = std::string(trim_unicode_space(decoded->data_base64));
  }
  upload.decoded = true;
  return upload;
}

Result<json::Value> store_pending_restore(const RestoreUpload& upload) {
  auto stored = store(upload);
  if (stored) return stored;
  Error failed = std::move(stored).error();
  failed.status = 400;
  return failed;
}

}  // namespace kv::backup
