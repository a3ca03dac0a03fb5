// The HTTP engine byte by byte: body limits, strict framing, pipelining, the token check before
// a refused body, and the deadlines and connection cap that keep slow or idle clients from
// holding the server. Raw sockets throughout: a client library would repair the framing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/server.hpp"
#include "core/db/data_dir.hpp"
#include "core/http/decode.hpp"
#include "support/auth.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTooLarge = "Failed to buffer the request body: length limit exceeded";

// A router of our own on the real engine: one route with a small body limit that reads its
// body as JSON and answers its length; one whose body goes to a file; replies from a source.
constexpr std::size_t kLimit = 1024;
constexpr std::size_t kUploadLimit = 1 << 20;
constexpr int kPieces = 40;
constexpr std::size_t kPieceBytes = 30000;

// kPieces pieces of kPieceBytes, each of one letter; a broken one fails after the first.
class Pieces : public kv::http::BodySource {
 public:
  explicit Pieces(bool broken) : broken_(broken) {}
  bool next(std::string& out) override {
    out.append(kPieceBytes, static_cast<char>('a' + given_ % 26));
    ++given_;
    if (broken_) failed_ = true;
    return !broken_ && given_ < kPieces;
  }
  bool failed() const override { return failed_; }

 private:
  bool broken_;
  bool failed_ = false;
  int given_ = 0;
};

// Pieces of one letter each (a, b, c...), the first made only after `first_after`.
class Letters : public kv::http::BodySource {
 public:
  Letters(int pieces, std::size_t bytes, Clock::duration first_after)
      : pieces_(pieces), bytes_(bytes), first_after_(first_after) {}
  bool next(std::string& out) override {
    if (given_ == 0) std::this_thread::sleep_for(first_after_);
    out.append(bytes_, static_cast<char>('a' + given_ % 26));
    return ++given_ < pieces_;
  }

 private:
  int pieces_;
  std::size_t bytes_;
  Clock::duration first_after_;
  int given_ = 0;
};

std::string letters(int pieces, std::size_t bytes) {
  std::string out;
  for (int i = 0; i < pieces; ++i) out.append(bytes, static_cast<char>('a' + i % 26));
  return out;
}

// GET /long: 64 MiB, far more than the socket buffers hold. GET /late: 8 MiB whose first piece
// comes after longer than a reply may stall.
constexpr int kLongPieces = 256;
constexpr std::size_t kLongPieceBytes = 256 * 1024;
constexpr int kLatePieces = 4;
constexpr std::size_t kLatePieceBytes = 2 << 20;
constexpr auto kLateFirstPiece = 11s;

std::string all_pieces() {
  std::string out;
  for (int i = 0; i < kPieces; ++i) out.append(kPieceBytes, static_cast<char>('a' + i % 26));
  return out;
}

kvtest::TempDir& upload_dir() {
  static kvtest::TempDir dir;
  return dir;
}

std::vector<std::filesystem::path> upload_files() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(upload_dir().path())) {
    if (entry.path().filename().string().rfind(".upload-", 0) == 0) out.push_back(entry.path());
  }
  return out;
}

// What "/file" answers: more than a few of the engine's pieces, and not a whole number of them.
const std::filesystem::path& reply_file() {
  static const std::filesystem::path file = [] {
    auto path = upload_dir().path() / "reply.bin";
    std::ofstream(path, std::ios::binary) << letters(9, 50'000) << "end";
    return path;
  }();
  return file;
}

int echo_port() {
  static int port = [] {
    kv::db::set_data_dir_override(upload_dir().path());
    kv::http::Router router;
    router.add(
        "POST", "/echo",
        [](const kv::http::Request& req, kv::http::App&) {
          auto body = kv::http::decode_free_body(req);
          if (!body) return kv::http::error_reply(body.error());
          return kv::http::text_response(200, std::to_string(req.body.size()));
        },
        kLimit);
    // Answers the file's size and its folder; the first and last byte must be 'u'.
    router.add_upload(
        "POST", "/upload",
        [](const kv::http::Request& req, kv::http::App&) {
          if (req.body_over_limit) return kv::http::text_response(413, "terlalu besar");
          if (!req.body.empty() || req.body_file.empty()) {
            return kv::http::text_response(500, "no file");
          }
          std::ifstream in(req.body_file, std::ios::binary);
          std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          bool same_folder = req.body_file.parent_path() == upload_dir().path();
          return kv::http::text_response(
              200, std::to_string(data.size()) + (same_folder ? " here" : " elsewhere"));
        },
        kUploadLimit);
    for (bool broken : {false, true}) {
      router.add("GET", broken ? "/broken" : "/pieces",
                 [broken](const kv::http::Request&, kv::http::App&) {
                   kv::http::Reply reply = kv::http::text_response(200, "");
                   reply.source = std::make_shared<Pieces>(broken);
                   return reply;
                 });
    }
    router.add("GET", "/long", [](const kv::http::Request&, kv::http::App&) {
      kv::http::Reply reply = kv::http::text_response(200, "");
      reply.source = std::make_shared<Letters>(kLongPieces, kLongPieceBytes, 0s);
      return reply;
    });
    router.add("GET", "/late", [](const kv::http::Request&, kv::http::App&) {
      kv::http::Reply reply = kv::http::text_response(200, "");
      reply.source = std::make_shared<Letters>(kLatePieces, kLatePieceBytes, kLateFirstPiece);
      return reply;
    });
    // A file as the reply, sent with its length; "/file-short" announces more than it holds.
    for (bool short_file : {false, true}) {
      router.add("GET", short_file ? "/file-short" : "/file",
                 [short_file](const kv::http::Request&, kv::http::App&) {
                   int fd = ::open(reply_file().c_str(), O_RDONLY | O_CLOEXEC);
                   const std::uint64_t size = std::filesystem::file_size(reply_file());
                   kv::http::Reply reply;
                   reply.content_type = "application/octet-stream";
                   reply.source = std::make_shared<kv::http::FileSource>(
                       fd, short_file ? size + kPieceBytes : size);
                   return reply;
                 });
    }
    auto bound = kv::http::serve_detached(std::move(router), kv::http::App{}, "127.0.0.1", 0);
    EXPECT_TRUE(bound) << bound.error().message;
    return bound ? static_cast<int>(*bound) : 0;
  }();
  return port;
}

std::string echo_head(const std::string& framing) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + framing + "\r\n";
}
std::string with_length(std::size_t length, const std::string& more = "") {
  return echo_head("Content-Length: " + std::to_string(length) + "\r\n" + more);
}
const std::string kChunkedHead = echo_head("Transfer-Encoding: chunked\r\n");
std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}
// A JSON text of exactly `length` bytes.
std::string json_of(std::size_t length) {
  return "\"" + std::string(length - 2, 'x') + "\"";
}

// Sends `request` with another one behind it: the answer comes at once, then the connection
// closes and the request behind is never answered.
std::optional<kvtest::RawResponse> answered_then_closed(const std::string& request) {
  kvtest::RawConnection conn(echo_port());
  EXPECT_TRUE(conn.send(request + with_length(2) + "{}"));
  auto res = conn.read_response(60s);
  EXPECT_TRUE(res) << "no answer at once";
  if (!res) return res;
  EXPECT_EQ(res->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(conn.closed_by_peer(60s));
  return res;
}

void expect_next_request_served(kvtest::RawConnection& conn) {
  ASSERT_TRUE(conn.send(with_length(2) + "{}"));
  auto next = conn.read_response(60s);
  ASSERT_TRUE(next) << "the connection is out of step";
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "2");
}

TEST(BodyLimit, AtTheLimitIsReadAndTheConnectionStaysOpen) {
  const std::string body = json_of(kLimit);
  for (const std::string& request :
       {with_length(kLimit) + body,
        kChunkedHead + chunk(body.substr(0, 100)) + chunk(body.substr(100)) + "0\r\n\r\n"}) {
    kvtest::RawConnection conn(echo_port());
    ASSERT_TRUE(conn.send(request));
    auto res = conn.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::to_string(kLimit));
    expect_next_request_served(conn);
  }
}

TEST(BodyLimit, OverTheLimitIsRefusedAndNothingAfterItIsRead) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"declared one byte over", with_length(kLimit + 1) + json_of(kLimit + 1)},
      {"declared 8 MiB, sent whole", with_length(8 << 20) + std::string(8 << 20, ' ')},
      {"one chunk over", kChunkedHead + chunk(json_of(kLimit + 1)) + "0\r\n\r\n"},
      {"chunks adding up to over",
       kChunkedHead + chunk(std::string(600, ' ')) + chunk(std::string(600, ' ')) + "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = answered_then_closed(c.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, kTooLarge);
    EXPECT_EQ(res->header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(BodyLimit, ContinueIsSentOnlyForABodyThatWillBeRead) {
  const std::string expect = "Expect: 100-continue\r\n";
  {
    kvtest::RawConnection conn(echo_port());
    ASSERT_TRUE(conn.send(with_length(kLimit, expect)));
    auto go_on = conn.read_response(60s);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(conn.send(json_of(kLimit)));
    auto res = conn.read_response(60s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::to_string(kLimit));
  }
  kvtest::RawConnection conn(echo_port());
  ASSERT_TRUE(conn.send(with_length(kLimit + 1, expect)));
  auto res = conn.read_response(60s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, kTooLarge);
  EXPECT_TRUE(conn.closed_by_peer(60s));
}

TEST(Framing, MalformedRequestsAreRefusedAtOnceAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"two different lengths", echo_head("Content-Length: 2\r\nContent-Length: 3\r\n") + "{}",
       400},
      {"a list of different lengths", echo_head("Content-Length: 2, 3\r\n") + "{}", 400},
      {"negative length", echo_head("Content-Length: -1\r\n") + "{}", 400},
      {"overflowing length", echo_head("Content-Length: 18446744073709551616\r\n") + "{}", 400},
      {"length not a number", echo_head("Content-Length: 2x\r\n") + "{}", 400},
      {"length and chunked",
       echo_head("Content-Length: 7\r\nTransfer-Encoding: chunked\r\n") + chunk("{}") + "0\r\n\r\n",
       400},
      {"chunked and length",
       echo_head("Transfer-Encoding: chunked\r\nContent-Length: 7\r\n") + chunk("{}") + "0\r\n\r\n",
       400},
      {"a coding other than chunked", echo_head("Transfer-Encoding: gzip\r\n") + "{}", 400},
      {"gzip before chunked",
       echo_head("Transfer-Encoding: gzip, chunked\r\n") + chunk("{}") + "0\r\n\r\n", 400},
      {"identity before chunked",
       echo_head("Transfer-Encoding: identity, chunked\r\n") + chunk("{}") + "0\r\n\r\n", 400},
      {"chunked twice in one field",
       echo_head("Transfer-Encoding: chunked, chunked\r\n") + chunk("{}") + "0\r\n\r\n", 400},
      {"two Transfer-Encoding fields",
       echo_head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + chunk("{}") +
           "0\r\n\r\n",
       400},
      {"a NUL after chunked",
       echo_head(std::string("Transfer-Encoding: chunked") + '\0' + "\r\n") + chunk("{}") +
           "0\r\n\r\n",
       400},
      {"a control byte inside chunked",
       echo_head("Transfer-Encoding: chun\x01ked\r\n") + chunk("{}") + "0\r\n\r\n", 400},
      {"Transfer-Encoding folded",
       echo_head("Transfer-Encoding:\r\n chunked\r\n") + chunk("{}") + "0\r\n\r\n", 400},
      {"another header folded", echo_head("Content-Length: 2\r\nX-Note: a\r\n\tb\r\n") + "{}", 400},
      {"chunk data without its line ending", kChunkedHead + "2\r\n{}0\r\n\r\n", 400},
      {"chunk size not hexadecimal", kChunkedHead + "zz\r\n{}\r\n0\r\n\r\n", 400},
      {"head over 16 KiB", echo_head("X-Pad: " + std::string(20000, 'a') + "\r\n"), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = answered_then_closed(c.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
}

TEST(Framing, WellFormedVariantsAreRead) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"the same length twice", echo_head("Content-Length: 2\r\nContent-Length: 2\r\n") + "{}"},
      {"chunked in capitals",
       echo_head("Transfer-Encoding: Chunked\r\n") + chunk("{}") + "0\r\n\r\n"},
      {"chunked with spaces around it",
       echo_head("Transfer-Encoding:   CHUNKED  \r\n") + chunk("{}") + "0\r\n\r\n"},
      {"chunk extension", kChunkedHead + "2;note=x\r\n{}\r\n0\r\n\r\n"},
      {"trailer", kChunkedHead + chunk("{}") + "0\r\nX-Checksum: 1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::RawConnection conn(echo_port());
    ASSERT_TRUE(conn.send(c.request));
    auto res = conn.read_response(60s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "2");
    expect_next_request_served(conn);
  }
}

// What the connection gives until the server closes it, `done` holds of what came, or the
// timeout passes; the reader pauses once for `pause` after the first `pause_after` bytes.
std::string read_until(kvtest::RawConnection& conn, std::chrono::milliseconds timeout,
                       const std::function<bool(const std::string&)>& done = nullptr,
                       std::size_t pause_after = 0, Clock::duration pause = {}) {
  std::string out;
  bool paused = false;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && !(done && done(out))) {
    if (!paused && out.size() >= pause_after) {
      paused = true;
      std::this_thread::sleep_for(pause);
    }
    pollfd pfd{conn.fd(), POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(conn.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Everything the connection gives until the server closes it (within the timeout).
std::string read_to_close(kvtest::RawConnection& conn, std::chrono::milliseconds timeout) {
  return read_until(conn, timeout);
}

TEST(ReplySource, PiecesFollowTheSocketAndKeepTheirBytes) {
  kvtest::RawConnection conn(echo_port());
  ASSERT_TRUE(conn.send("GET /pieces HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = conn.read_response(60s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(res->header("Content-Length"), std::nullopt);
  EXPECT_EQ(res->body, all_pieces());
  // HEAD: the same head and no body; the connection goes on.
  ASSERT_TRUE(conn.send("HEAD /pieces HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = conn.read_response(60s, /*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Transfer-Encoding"), "chunked");
  expect_next_request_served(conn);
}

TEST(ReplySource, HttpOneZeroGetsTheBodyUntilTheClose) {
  kvtest::RawConnection conn(echo_port());
  ASSERT_TRUE(conn.send("GET /pieces HTTP/1.0\r\nHost: x\r\n\r\n"));
  std::string all = read_to_close(conn, 60s);
  std::size_t end = all.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string head = all.substr(0, end);
  EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(all.substr(end + 4), all_pieces());
}

TEST(ReplySource, AFailedSourceCutsTheReplyShort) {
  kvtest::RawConnection conn(echo_port());
  ASSERT_TRUE(conn.send("GET /broken HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string all = read_to_close(conn, 60s);
  EXPECT_EQ(all.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(all.find("\r\n0\r\n\r\n"), std::string::npos) << "the reply looks whole";
  EXPECT_TRUE(conn.closed_by_peer(60s));
}

// A file goes out with its length, not in chunks, so the client can tell how far it is and
// whether it got it whole; one shorter than announced is cut off.
TEST(ReplySource, AFileIsSentWithItsLength) {
  const std::string file = letters(9, 50'000) + "end";
  reply_file();
  kvtest::RawConnection conn(echo_port());
  ASSERT_TRUE(conn.send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = conn.read_response(60s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->header("Content-Length"), std::to_string(file.size()));
  EXPECT_EQ(res->header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(res->body, file);
  ASSERT_TRUE(conn.send("HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = conn.read_response(60s, /*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(file.size()));
  expect_next_request_served(conn);

  kvtest::RawConnection old_client(echo_port());
  ASSERT_TRUE(old_client.send("GET /file HTTP/1.0\r\nHost: x\r\n\r\n"));
  auto whole = old_client.read_response(60s);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, file);

  kvtest::RawConnection cut(echo_port());
  ASSERT_TRUE(cut.send("GET /file-short HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string all = read_to_close(cut, 60s);
  const std::size_t body = all.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(all.find("Content-Length: " + std::to_string(file.size() + kPieceBytes)),
            std::string::npos);
  const std::string got = all.substr(body + 4);
  EXPECT_LE(got.size(), file.size());
  EXPECT_EQ(file.substr(0, got.size()), got);
}

// The raw reply to GET `path` through a receive buffer of `rcvbuf` bytes, the reader pausing
// once for `pause` after the first `pause_after` bytes: until its last chunk, the close, or
// two minutes.
std::string read_paused(const std::string& path, int rcvbuf, std::size_t pause_after,
                        Clock::duration pause) {
  kvtest::RawConnection conn(echo_port());
  setsockopt(conn.fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  EXPECT_TRUE(conn.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto last_chunk = [](const std::string& out) { return out.ends_with("\r\n0\r\n\r\n"); };
  return read_until(conn, 120s, last_chunk, pause_after, pause);
}

// The body of a raw chunked reply, or none when it stops before its last chunk.
std::optional<std::string> chunked_body(const std::string& raw) {
  std::size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return std::nullopt;
  std::string body;
  for (at += 4;;) {
    std::size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    std::size_t size = std::strtoull(raw.c_str() + at, nullptr, 16);
    at = line_end + 2;
    if (raw.size() < at + size + 2) return std::nullopt;
    if (size == 0) return body;
    body.append(raw, at, size);
    at += size + 2;
  }
}

// A long reply is kept for a reader that pauses after taking much of it (as a client growing
// its buffer for a backup does) and for a source whose first piece comes late; a reader that
// takes its head and no more is still cut off once it has moved nothing for the stall deadline.
TEST(ReplySource, ALongReplyOutlastsPausesOfItsReaderAndItsSource) {
  struct Row {
    const char* name;
    std::string path;
    int rcvbuf;
    std::size_t pause_after;
    Clock::duration pause;
    std::optional<std::string> whole;  // none: cut off
  };
  // The pause is twice the stall deadline and under half of what 48 MiB taken earn.
  Row rows[] = {
      {"paused after 48 MiB", "/long", 1 << 20, 48u << 20, 20s,
       letters(kLongPieces, kLongPieceBytes)},
      {"late first piece", "/late", 1 << 20, 0, 0s, letters(kLatePieces, kLatePieceBytes)},
      {"stopped after the head", "/long", 64 << 10, 1, 30s, std::nullopt},
  };
  std::vector<std::string> raw(std::size(rows));
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    readers.emplace_back([&, i] {
      raw[i] = read_paused(rows[i].path, rows[i].rcvbuf, rows[i].pause_after, rows[i].pause);
    });
  }
  for (auto& reader : readers) reader.join();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(raw[i].rfind("HTTP/1.1 200", 0), 0u) << row.name;
    auto body = chunked_body(raw[i]);
    if (!row.whole) {
      EXPECT_FALSE(body) << row.name << ": the reply was not cut off";
      continue;
    }
    EXPECT_TRUE(body) << row.name << ": cut off after " << raw[i].size() << " bytes";
    EXPECT_TRUE(body && *body == *row.whole) << row.name << ": " << raw[i].size() << " bytes";
  }
}

TEST(Upload, TheBodyGoesToAFileThatGoesWithTheAnswer) {
  const std::string body(300000, 'u');
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string answer;
  };
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"with a length", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       200, "300000 here"},
      {"chunked",
       head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(body) + chunk("uu") + "0\r\n\r\n", 200,
       "300002 here"},
      {"chunks past the limit",
       head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(std::string(kUploadLimit, 'u')) +
           chunk("u") + "0\r\n\r\n",
       413, "terlalu besar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::RawConnection conn(echo_port());
    ASSERT_TRUE(conn.send(c.request));
    auto res = conn.read_response(60s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.answer);
    auto give_up = Clock::now() + 60s;
    while (!upload_files().empty() && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(upload_files().empty()) << "the scratch file stayed";
  }
  // A client gone half way leaves no file either.
  {
    kvtest::RawConnection conn(echo_port());
    ASSERT_TRUE(conn.send(head + "Content-Length: 500000\r\n\r\n" + std::string(1000, 'u')));
    std::this_thread::sleep_for(200ms);
  }
  auto give_up = Clock::now() + 60s;
  while (!upload_files().empty() && Clock::now() < give_up) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(upload_files().empty()) << "the scratch file of a broken upload stayed";
}

// The real server with the first owner logged in.
class RealEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    server_ = new kvtest::Server(dir_->path());
    token_ = new std::string(kvtest::login(*server_));
  }
  static void TearDownTestSuite() {
    delete token_;
    delete server_;
    delete dir_;
  }
  static std::string store_name() {
    auto settings = server_->get("/settings").json();
    return settings.find("store_name")->as_string();
  }
  static kvtest::TempDir* dir_;
  static kvtest::Server* server_;
  static std::string* token_;
};
kvtest::TempDir* RealEngine::dir_ = nullptr;
kvtest::Server* RealEngine::server_ = nullptr;
std::string* RealEngine::token_ = nullptr;

TEST_F(RealEngine, PipelinedRequestsAreAnsweredInOrder) {
  kvtest::RawConnection conn(server_->port());
  const std::string login = R"({"username":")" + kvtest::kAdminUser + R"(","password":")" +
                            kvtest::kAdminPassword + R"("})";
  // The slow one first (a password hash), then three that would be done long before it.
  ASSERT_TRUE(
      conn.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(login.size()) + "\r\n\r\n" + login +
                "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                "HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /local-ips HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = conn.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("\"token\""), std::string::npos) << first->body;
  auto second = conn.read_response();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"status":"ok"})");
  auto third = conn.read_response(60s, /*head_request=*/true);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(third->header("Content-Length"), "15");
  auto fourth = conn.read_response();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->body.rfind(R"({"ips":[)", 0), 0u) << fourth->body;
}

TEST_F(RealEngine, HiddenRequestInARefusedBodyNeverRuns) {
  const std::string before = store_name();
  const std::string change = R"({"store_name":"Disusupkan"})";
  const std::string hidden =
      "PUT /settings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + *token_ +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(change.size()) +
      "\r\n\r\n" + change;
  const std::string head = "PUT /settings HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + *token_ +
                           "\r\nContent-Type: application/json\r\n";
  const std::string mib(1 << 20, ' ');
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"one chunk declared over the limit",
       head + "Transfer-Encoding: chunked\r\n\r\n300000\r\n" + hidden + std::string(4096, ' ')},
      {"chunks passing the limit", head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(mib) +
                                       chunk(mib) + "100000\r\n" + hidden + mib},
      {"declared length over the limit",
       head + "Content-Length: 3145728\r\n\r\n" + hidden + std::string(4096, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::RawConnection conn(server_->port());
    ASSERT_TRUE(conn.send(c.request));
    auto res = conn.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, kTooLarge);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(conn.closed_by_peer(60s)) << "a second answer came";
    EXPECT_EQ(store_name(), before);
  }
}

TEST_F(RealEngine, TokenIsCheckedBeforeTheBodyIsJudged) {
  auto put_settings = [](const std::string& auth, const std::string& type, std::size_t length) {
    return "PUT /settings HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string bearer = "Authorization: Bearer " + *token_ + "\r\n";
  const std::size_t over = (2 << 20) + 1;
  struct Case {
    const char* name;
    std::string request;  // head and as much of the body as is sent
    int status;
    std::string body;
    bool closes;
  };
  const Case cases[] = {
      {"no token, body over the limit", put_settings("", "application/json", over) + "{", 401,
       "Missing token", true},
      {"malformed token, body over the limit",
       put_settings("Authorization: Bearer\r\n", "application/json", over) + "{", 401,
       "Invalid token format", true},
      {"token, body over the limit", put_settings(bearer, "application/json", over) + "{", 413,
       kTooLarge, true},
      {"token, form upload",
       put_settings(bearer, "multipart/form-data; boundary=b", 44) +
           "--b\r\nContent-Disposition: form-data\r\n\r\n--b--",
       415, "Expected request with `Content-Type: application/json`", false},
      {"route without a body, body over the limit",
       "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n{",
       200, R"({"status":"ok"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::RawConnection conn(server_->port());
    ASSERT_TRUE(conn.send(c.request));
    auto res = conn.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    if (c.closes) {
      EXPECT_TRUE(conn.closed_by_peer(60s));
    } else {
      ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
      auto next = conn.read_response();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 200);
    }
  }
}

void allow_many_descriptors() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 4096u) << "too few descriptors for this test";
}

// GET /health on a fresh connection; the time to its answer, or none.
std::optional<Clock::duration> probe(int port, std::chrono::milliseconds timeout) {
  auto start = Clock::now();
  kvtest::RawConnection conn(port);
  if (!conn.connected() || !conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) return {};
  auto res = conn.read_response(timeout);
  if (!res || res->status != 200) return {};
  return Clock::now() - start;
}

// Connections that hold the server without using it, each kind on a server of its own, all at
// once: every one must be closed by its deadline while a fresh client keeps being answered.
TEST(Deadlines, SlowAndIdleConnectionsAreClosedWhileOthersAreServed) {
  allow_many_descriptors();
  struct Case {
    const char* name;
    int connections;
    std::string opening;  // sent at once
    std::size_t drip;     // then this many bytes a second
    bool answered;        // the opening is a whole request, answered before the wait
    // The close, counted from just before the connection was made (so never before the
    // server's own clock started): no earlier than `earliest`, and within `latest` plus the
    // slack a busy machine needs.
    Clock::duration earliest, latest;
  };
  static constexpr auto kSlack = 60s;
  const std::string login_body =
      "POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 65536\r\n\r\n{";
  // A body must bring 64 KiB every 10 s once its first 10 s are over: at 2 KiB a second it
  // falls behind after about 14.5 s.
  const Case cases[] = {
      {"slow heads", 300, "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: ", 1, false, 9500ms, 14s},
      {"slow bodies", 300, login_body, 1, false, 9500ms, 14s},
      {"bodies under 64 KiB per 10 s", 100, login_body, 2048, false, 13s, 26s},
      {"idle keep-alive", 1000, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 0, true, 4500ms, 8s},
  };
  auto run = [](const Case& c) {
    kvtest::TempDir dir;
    kvtest::Server server(dir.path());
    std::vector<std::unique_ptr<kvtest::RawConnection>> conns;
    std::vector<Clock::time_point> opened;
    std::vector<std::optional<Clock::duration>> closed_after(c.connections);
    for (int i = 0; i < c.connections; ++i) {
      const auto before = Clock::now();
      auto conn = std::make_unique<kvtest::RawConnection>(server.port());
      ASSERT_TRUE(conn->connected()) << c.name << " " << i;
      ASSERT_TRUE(conn->send(c.opening)) << c.name << " " << i;
      if (c.answered) {
        ASSERT_TRUE(conn->read_response(30s)) << c.name << " " << i;
      }
      opened.push_back(before);
      conns.push_back(std::move(conn));
    }
    int open = c.connections;
    int probes = 0;
    int unanswered = 0;
    auto next_drip = Clock::now() + 1s;
    auto next_probe = Clock::now();
    const auto give_up = Clock::now() + c.latest + kSlack;
    while (open > 0 && Clock::now() < give_up) {
      if (Clock::now() >= next_probe) {
        ++probes;
        if (!probe(server.port(), 30s)) ++unanswered;
        next_probe = Clock::now() + 200ms;
      }
      if (c.drip > 0 && Clock::now() >= next_drip) {
        const std::string bytes(c.drip, ' ');
        for (int i = 0; i < c.connections; ++i) {
          if (!closed_after[i]) {
            send(conns[i]->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        }
        next_drip += 1s;
      }
      std::vector<pollfd> fds;
      std::vector<int> which;
      for (int i = 0; i < c.connections; ++i) {
        if (closed_after[i]) continue;
        fds.push_back({conns[i]->fd(), POLLIN, 0});
        which.push_back(i);
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t k = 0; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        char buf[4096];
        if (recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
          ADD_FAILURE() << c.name << ": the server answered a connection it should close";
        }
        closed_after[which[k]] = Clock::now() - opened[which[k]];
        --open;
      }
    }
    EXPECT_EQ(open, 0) << c.name << ": connections outlived their deadline";
    EXPECT_GT(probes, 10) << c.name;
    EXPECT_EQ(unanswered, 0) << c.name << ": GET /health got no answer within 30 s";
    for (int i = 0; i < c.connections; ++i) {
      if (!closed_after[i]) continue;
      EXPECT_GE(*closed_after[i], c.earliest) << c.name << " " << i << " closed early";
      EXPECT_LE(*closed_after[i], c.latest + kSlack) << c.name << " " << i << " closed late";
    }
  };
  std::vector<std::thread> rows;
  for (const auto& c : cases) rows.emplace_back(run, std::cref(c));
  for (auto& row : rows) row.join();
}

TEST(ConnectionCap, TheLongestIdleConnectionMakesRoom) {
  allow_many_descriptors();
  kvtest::TempDir dir;
  // Idle connections stay until the cap makes room, however long a busy machine takes to open
  // a thousand of them.
  kvtest::RunOptions options;
  options.set_env = {{"KELVARIND_IDLE_SECONDS", "3600"}};
  kvtest::Server server(dir.path(), {}, options);
  constexpr int kCap = 1024;
  std::vector<std::unique_ptr<kvtest::RawConnection>> idle;
  for (int i = 0; i < kCap; ++i) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port());
    ASSERT_TRUE(conn->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    ASSERT_TRUE(conn->read_response(60s)) << i;
    idle.push_back(std::move(conn));
  }
  auto answered = probe(server.port(), 30s);
  EXPECT_TRUE(answered) << "the connection over the cap was not served";
  EXPECT_TRUE(idle.front()->closed_by_peer(30s)) << "the longest idle connection stayed";
  for (int i : {1, kCap - 1}) {
    ASSERT_TRUE(idle[i]->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    EXPECT_TRUE(idle[i]->read_response(30s)) << i << " was closed as well";
  }
  // New connections in a burst, each evicting an idle one that may still be closing when the
  // next arrives: none of them is dropped.
  std::vector<std::unique_ptr<kvtest::RawConnection>> fresh;
  for (int i = 0; i < 100; ++i) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port());
    ASSERT_TRUE(conn->connected()) << i;
    EXPECT_TRUE(conn->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    fresh.push_back(std::move(conn));
  }
  int dropped = 0;
  for (auto& conn : fresh) {
    auto res = conn->read_response(60s);
    if (!res || res->status != 200) ++dropped;
  }
  EXPECT_EQ(dropped, 0) << "new connections were dropped at the cap";
}

}  // namespace
