// What a handler sees of a request, and what it answers. Nothing here knows the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::db {
class Batch;
}

namespace kv::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Body limits: every route but those that carry files takes the default; the file routes admit
// what they carry as base64 text (four bytes for every three of the file). Anyone may send the
// bodies of the open routes (login, first-run setup): they stay small.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kOpenBodyLimit = 64 * 1024;  // routes without a token that take a body
inline constexpr std::size_t kPictureBodyLimit = 8 * 1024 * 1024;   // POST /products/{id}/image
inline constexpr std::size_t kImportBodyLimit = 128 * 1024 * 1024;  // POST /backup/import
// POST /database/restore: written to a scratch file and read from it in pieces, never held in
// memory, so the bound is the disk's, not the memory's: a backup of a shop of several years
// must come back in.
inline constexpr std::size_t kRestoreBodyLimit = std::size_t{64} << 30;

struct Request {
  std::string method;
  std::string path;                      // raw, not percent-decoded
  std::string query;                     // raw query string without '?'
  std::vector<std::string> param_names;  // of the matched route, in pattern order
  std::vector<std::string> raw_params;   // the matching raw segments
  HeaderList headers;                    // in arrival order
  std::string body;
  std::size_t body_limit = kDefaultBodyLimit;  // the matched route's
  // The body passed the limit and was left unread (`body` is empty); the connection closes
  // after the answer. Handlers that read the body refuse it with 413.
  bool body_over_limit = false;
  // Routes added with `Router::add_upload`: the body was written to this scratch file as it
  // arrived (and `body` is empty); the file is the HTTP layer's and goes after the answer.
  // Empty when the body is in `body`.
  std::filesystem::path body_file;
  std::string client_address;  // the peer's IP address as text
  // When the whole request had come in (set by the HTTP layer), before it waited for a thread.
  std::chrono::steady_clock::time_point arrived{};
  // What the route's claim took on the request's head (Router::add_upload), held until the
  // request is done with; empty for other routes.
  std::shared_ptr<void> claim;
  // Set by the HTTP layer for a request from a connection: whether its client has closed or
  // reset that connection since. Long work asks it now and then and stops once it has.
  std::function<bool()> client_gone;
  bool client_left() const { return client_gone && client_gone(); }

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether Content-Type names this media type (parameters aside, case ignored).
  bool content_type_is(std::string_view media_type) const;
  // Whether Accept lists this media type by name with a quality above zero; ranges such as
  // "*/*" do not count, so a client that asks nothing in particular gets the usual reply.
  bool asks_for(std::string_view media_type) const;
};

// A reply body made piece by piece as the client takes it, so a long answer is never held
// whole. `next` appends the following piece to `out` and returns false once all is given.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual bool next(std::string& out) = 0;
  // True once `next` stopped because of a fault rather than at the end: the reply is cut off
  // (the connection closes without the body's proper end), so the client cannot take it whole.
  virtual bool failed() const { return false; }
  // The body's whole length when it is known before the first piece: the reply then carries
  // it as Content-Length, and a source that gives more or fewer bytes is cut off as failed.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
};

// A file's bytes as a reply body, read in pieces from an open descriptor (taken over and closed
// with the source) from its current offset: exactly `length` bytes, else the reply is cut off.
class FileSource : public BodySource {
 public:
  FileSource(int fd, std::uint64_t length);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool next(std::string& out) override;
  bool failed() const override { return failed_; }
  std::optional<std::uint64_t> length() const override { return length_; }

 private:
  int fd_;
  std::uint64_t length_;
  std::uint64_t left_;
  bool failed_ = false;
};

struct Reply {
  int status = 200;
  std::string content_type;  // empty: no body
  std::string body;
  HeaderList headers;
  // When set, the body's bytes come from here (`body` is empty).
  std::shared_ptr<BodySource> source;
  // When set, the reply leaves once this commit is durable; should it fail, its error is the
  // reply instead (db::RequestScope).
  std::shared_ptr<db::Batch> awaited_commit;
  // The reply leaves no earlier than this, on a timer of the connection's event loop: the wait
  // holds no thread.
  std::optional<std::chrono::steady_clock::time_point> not_before;
};

// 200 with the compact JSON text.
Reply json_response(const json::Value& value);
// 200 with JSON text written by other means (long lists, written piece by piece).
Reply json_text_response(std::string text);
// A status with the text as the whole plain-text body.
Reply text_response(int status, std::string text);
inline Reply error_reply(const Error& error) {
  return text_response(error.status, error.message);
}

// The reply of a work result: its JSON value, or its error as text.
inline Reply respond(const Result<json::Value>& result) {
  return result ? json_response(*result) : error_reply(result.error());
}
inline Reply respond(const Status& status) {
  return status ? json_response(json::Value(json::Object{{"success", true}}))
                : error_reply(status.error());
}

// {"success": true}
json::Value success();

}  // namespace kv::http
