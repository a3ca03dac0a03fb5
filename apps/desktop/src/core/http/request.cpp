/*
 * Reads request headers for handlers and builds the replies they give back. The header tests start
 * from Request::header and work on views into the stored value. FileSource feeds a reply from a
 * descriptor: its reader calls next until that returns false, then asks failed whether it was a
 * fault or the end.
 */
#include "core/http/request.hpp"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace kv::http {

// The view points into `headers`, so it holds only while that list is unchanged.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One media type with its parameters ("application/zip; q=0.5"): whether it names `type`
// and, when it carries a quality, that quality is above zero.
bool names_type(std::string_view element, std::string_view type) {
  std::size_t semi = element.find(';');
  if (!same_text(trim_blanks(element.substr(0, semi)), type)) return false;
  while (semi != std::string_view::npos) {
    element.remove_prefix(semi + 1);
    semi = element.find(';');
    std::string_view param = trim_blanks(element.substr(0, semi));
    // Other parameters are passed over, so "application/zip; v=1; q=0" is still refused by its
    // quality.
    if (param.size() < 2 || !same_text(param.substr(0, 2), "q=")) continue;
    std::string_view q = param.substr(2);
    // from_chars leaves this untouched when it finds no number, so "q=x" counts as 1.
    double quality = 1;
    std::from_chars(q.data(), q.data() + q.size(), quality);
    return quality > 0;
  }
  return true;
}

}  // namespace

bool Request::content_type_is(std::string_view media_type) const {
  auto value = header("Content-Type");
  return value && same_text(trim_blanks(value->substr(0, value->find(';'))), media_type);
}

bool Request::asks_for(std::string_view media_type) const {
  auto value = header("Accept");
  if (!value) return false;
  std::string_view list = *value;
  while (true) {
    std::size_t comma = list.find(',');
    if (names_type(list.substr(0, comma), media_type)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

FileSource::FileSource(int fd, std::uint64_t length) : fd_(fd), length_(length), left_(length) {}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::next(std::string& out) {
  constexpr std::size_t kPiece = 64 * 1024;
  // Checked before the descriptor, so a source of length zero ends cleanly even without one.
  if (left_ == 0) return false;
  if (fd_ < 0) {
    failed_ = true;
    return false;
  }
  // Never asks for more than was announced, so bytes added to the file later stay out of the
  // reply.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left_));
  const std::size_t at = out.size();
  out.resize(at + want);
  for (;;) {
    ssize_t n = ::read(fd_, out.data() + at, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error, or the file is shorter than announced: the reply must not look whole.
      out.resize(at);
      failed_ = true;
      return false;
    }
    out.resize(at + static_cast<std::size_t>(n));
    left_ -= static_cast<std::uint64_t>(n);
    // False can come along with the last bytes: with full reads, 100 KiB gives 64 KiB and true,
    // then 36 KiB and false. The caller must send what was appended either way.
    return left_ > 0;
  }
}

Reply json_response(const json::Value& value) {
  return json_text_response(json::dump(value));
}

Reply json_text_response(std::string text) {
  Reply reply;
  reply.status = 200;
  reply.content_type = "application/json";
  reply.body = std::move(text);
  return reply;
}

Reply text_response(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

json::Value success() {
  return json::Value(json::Object{{"success", true}});
}

}  // namespace kv::http
