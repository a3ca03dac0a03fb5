// The HTTP layer as clients meet it: the real server for routing, cross-origin answers, health
// and local addresses; a small served router for body limits and connection handling.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/http/server.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;

const char* kVary = "origin, access-control-request-method, access-control-request-headers";

class RealServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    server_ = new kvtest::Server(dir_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static kvtest::TempDir* dir_;
  static kvtest::Server* server_;
};
kvtest::TempDir* RealServer::dir_ = nullptr;
kvtest::Server* RealServer::server_ = nullptr;

TEST_F(RealServer, RouterAnswersAsTheTableSays) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;  // nullptr: no Allow header
  };
  const Case cases[] = {
      {"GET", "/health", 200, nullptr},          {"GET", "/health?x=1&page=", 200, nullptr},
      {"POST", "/health", 405, "GET,HEAD"},      {"PUT", "/health", 405, "GET,HEAD"},
      {"DELETE", "/local-ips", 405, "GET,HEAD"}, {"PATCH", "/health", 405, "GET,HEAD"},
      {"TRACE", "/health", 405, "GET,HEAD"},     {"GET", "/health/", 404, nullptr},
      {"GET", "/Health", 404, nullptr},          {"GET", "/no-such-route", 404, nullptr},
      {"POST", "/no-such-route", 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto res = server_->request(c.method, c.path);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.header("Vary"), kVary);
    if (c.allow) {
      EXPECT_EQ(res.header("Allow"), c.allow);
    } else {
      EXPECT_FALSE(res.header("Allow"));
    }
    if (c.status == 200) {
      EXPECT_EQ(res.body, R"({"status":"ok"})");
      EXPECT_EQ(res.content_type(), "application/json");
    } else {
      EXPECT_EQ(res.body, "");
    }
  }
}

TEST_F(RealServer, OptionsIsAnsweredOnEveryPath) {
  for (const char* path : {"/reports/sales", "/health", "/no-such-route"}) {
    auto res = server_->request(
        "OPTIONS", path, "",
        {{"Origin", "http://tauri.localhost"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, "") << path;
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*") << path;
    EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "*") << path;
    EXPECT_EQ(res.header("Access-Control-Allow-Headers"), "*") << path;
    EXPECT_EQ(res.header("Vary"), kVary) << path;
    EXPECT_FALSE(res.header("Access-Control-Allow-Credentials")) << path;
  }
}

TEST_F(RealServer, HeadAndBodilessPostAreAnsweredAtOnce) {
  kvtest::RawConnection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  // No Content-Length: the request has no body, and must not wait for one.
  ASSERT_TRUE(conn.send("POST /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto post = conn.read_response(2s);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("Allow"), "GET,HEAD");

  ASSERT_TRUE(conn.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = conn.read_response(2s, /*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // Same connection, next request: nothing of a body was sent after the HEAD answer.
  ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto get = conn.read_response(2s);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, R"({"status":"ok"})");
  // A body sent with GET is ignored and not taken for the next request. (The HTTP library
  // loses pipelined requests, so the next one waits for the answer, as browsers do.)
  ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"x\":1}"));
  auto with_body = conn.read_response(2s);
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->body, R"({"status":"ok"})");
  ASSERT_TRUE(conn.send("GET /local-ips HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto next = conn.read_response(2s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(next->body.find("ips"), std::string::npos);
}

// Brotli at the library's quality takes minutes on a large list: an offer of it gets gzip.
TEST_F(RealServer, RepliesAreNeverBrotli) {
  const std::pair<const char*, const char*> cases[] = {
      {"gzip, deflate, br, zstd", "gzip"}, {"br", nullptr}, {"gzip", "gzip"}, {"", nullptr}};
  for (const auto& [offer, encoding] : cases) {
    SCOPED_TRACE(offer);
    kvtest::RawConnection conn(server_->port());
    std::string head = "GET /settings HTTP/1.1\r\nHost: x\r\n";
    if (*offer) head += std::string("Accept-Encoding: ") + offer + "\r\n";
    ASSERT_TRUE(conn.send(head + "\r\n"));
    auto res = conn.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    if (encoding) {
      EXPECT_EQ(res->header("Content-Encoding"), encoding);
    } else {
      EXPECT_FALSE(res->header("Content-Encoding"));
    }
  }
}

TEST_F(RealServer, HealthIgnoresBodyAndToken) {
  auto res = server_->request(
      "GET", "/health", "{\"x\":1}",
      {{"Authorization", "Bearer nonsense"}, {"Content-Type", "application/json"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"status":"ok"})");
}

TEST_F(RealServer, LocalIpsStartWithLoopbackAndHoldOnlyOtherIpv4) {
  auto res = server_->get("/local-ips");
  ASSERT_EQ(res.status, 200);
  auto json = res.json();
  ASSERT_TRUE(json.find("ips"));
  const auto& ips = json.find("ips")->as_array();
  ASSERT_FALSE(ips.empty());
  EXPECT_EQ(ips[0].as_string(), "127.0.0.1");
  for (std::size_t i = 1; i < ips.size(); ++i) {
    const auto& ip = ips[i].as_string();
    in_addr parsed{};
    char back[INET_ADDRSTRLEN];
    ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    EXPECT_EQ(std::string(inet_ntop(AF_INET, &parsed, back, sizeof back)), ip);  // canonical form
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  }
  EXPECT_EQ(json.as_object().size(), 1u);
}

// A router of our own on the real HTTP layer: a route with a small body limit.
constexpr std::size_t kLimit = 1024;

int served_port() {
  static int port = [] {
    kv::http::Router router;
    router.add(
        "POST", "/echo",
        [](const kv::http::Request& req, kv::http::App&) {
          return kv::http::text_response(200, std::to_string(req.body.size()));
        },
        kLimit);
    auto bound = kv::http::serve_detached(std::move(router), kv::http::App{}, "127.0.0.1", 0);
    EXPECT_TRUE(bound) << bound.error().message;
    return bound ? static_cast<int>(*bound) : 0;
  }();
  return port;
}

std::string post_head(std::size_t length, const std::string& extra = "") {
  return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + extra + "\r\n";
}

TEST(BodyLimit, AtTheLimitIsReadAndTheConnectionStaysOpen) {
  kvtest::RawConnection conn(served_port());
  ASSERT_TRUE(conn.send(post_head(kLimit) + std::string(kLimit, 'x')));
  auto res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, std::to_string(kLimit));
  ASSERT_TRUE(conn.send(post_head(2) + "{}"));
  auto again = conn.read_response();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "2");
}

TEST(BodyLimit, OneByteOverIsRefusedAndTheConnectionKeptInStep) {
  for (std::size_t length : {kLimit + 1, std::size_t{8} << 20}) {
    SCOPED_TRACE(length);
    kvtest::RawConnection conn(served_port());
    ASSERT_TRUE(conn.send(post_head(length) + std::string(length, '{')));
    auto res = conn.read_response();
    ASSERT_TRUE(res) << "the answer was lost";
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(res->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->header("Access-Control-Allow-Origin"), "*");
    // The refused body was consumed, not read as the next request.
    ASSERT_TRUE(conn.send(post_head(2) + "{}"));
    auto next = conn.read_response();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "2");
  }
}

TEST(BodyLimit, ClientWaitingForContinueGetsTheRefusalText) {
  kvtest::RawConnection conn(served_port());
  ASSERT_TRUE(conn.send(post_head(kLimit + 1, "Expect: 100-continue\r\n")));
  auto go_on = conn.read_response(2s);
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  ASSERT_TRUE(conn.send(std::string(kLimit + 1, 'x')));
  auto res = conn.read_response(2s);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "Failed to buffer the request body: length limit exceeded");
}

TEST(BodyLimit, ChunkedBodyIsCountedAsItArrives) {
  auto chunked = [](std::size_t size) {
    std::string out =
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", size);
    return out + len + std::string(size, 'x') + "\r\n0\r\n\r\n";
  };
  {
    kvtest::RawConnection conn(served_port());
    ASSERT_TRUE(conn.send(chunked(10)));
    auto res = conn.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "10");
  }
  kvtest::RawConnection conn(served_port());
  ASSERT_TRUE(conn.send(chunked(kLimit + 1)));
  auto res = conn.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  ASSERT_TRUE(conn.send(post_head(2) + "{}"));
  auto next = conn.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "2");
}

}  // namespace
