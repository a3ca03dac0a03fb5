// The HTTP layer as clients meet it: routing, cross-origin answers, health and local addresses
// on the real server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    // The page keeps the answer for 10 minutes instead of asking before every request.
    EXPECT_GE(std::stoi(res.header("Access-Control-Max-Age").value_or("0")), 600) << path;
    EXPECT_EQ(res.header("Vary"), kVary) << path;
    EXPECT_FALSE(res.header("Access-Control-Allow-Credentials")) << path;
  }
  // The headers a page asks for are named back: browsers keep no answer whose "*" would have to
  // cover Authorization, and would ask again before every request.
  auto res = server_->request("OPTIONS", "/sales", "",
                              {{"Origin", "kelvarind://app"},
                               {"Access-Control-Request-Method", "GET"},
                               {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Access-Control-Allow-Headers"), "authorization,content-type");
  EXPECT_EQ(res.header("Access-Control-Max-Age"), "600");
}

TEST_F(RealServer, HeadAndBodilessPostAreAnsweredAtOnce) {
  kvtest::RawConnection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  // No Content-Length: the request has no body, and must not wait for one.
  ASSERT_TRUE(conn.send("POST /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto post = conn.read_response(60s);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("Allow"), "GET,HEAD");

  ASSERT_TRUE(conn.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = conn.read_response(60s, /*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // Same connection, next request: nothing of a body was sent after the HEAD answer.
  ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto get = conn.read_response(60s);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, R"({"status":"ok"})");
  ASSERT_TRUE(conn.send("GET /local-ips HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto next = conn.read_response(60s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(next->body.find("ips"), std::string::npos);
}

// Requests that take no body (GET routes, unknown paths, wrong methods, OPTIONS) are answered on
// their head; a body sent with one is never read: the answer says close, and nothing of the
// body is taken for a request.
TEST_F(RealServer, ABodyWhereNoneBelongsIsLeftUnread) {
  const std::string body = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    std::string head;
    int status;
  } cases[] = {
      {"GET /health HTTP/1.1\r\nHost: x\r\n", 200},
      {"GET /settings HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", 200},
      {"POST /tidak-ada HTTP/1.1\r\nHost: x\r\n", 404},
      {"PUT /health HTTP/1.1\r\nHost: x\r\n", 405},
      {"OPTIONS /products HTTP/1.1\r\nHost: x\r\nOrigin: http://x\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    kvtest::RawConnection conn(server_->port());
    const bool chunked = c.head.find("chunked") != std::string::npos;
    const std::string framing =
        chunked ? "" : "Content-Length: " + std::to_string(1u << 30) + "\r\n";
    // A gigabyte announced, a request's worth sent: the answer comes before any more.
    ASSERT_TRUE(conn.send(c.head + framing + "\r\n" + (chunked ? "4000\r\n" : "") + body));
    auto res = conn.read_response(60s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(conn.closed_by_peer(60s));
  }
}

TEST_F(RealServer, HealthIgnoresBodyAndToken) {
  auto res = server_->request(
      "GET", "/health", "{\"x\":1}",
      {{"Authorization", "Bearer nonsense"}, {"Content-Type", "application/json"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"status":"ok"})");
}

// Only addresses another PC can use: no loopback address, each in canonical dotted form.
TEST_F(RealServer, LocalIpsHoldOnlyNonLoopbackIpv4) {
  auto res = server_->get("/local-ips");
  ASSERT_EQ(res.status, 200);
  auto json = res.json();
  ASSERT_TRUE(json.find("ips"));
  for (const auto& value : json.find("ips")->as_array()) {
    const auto& ip = value.as_string();
    in_addr parsed{};
    char back[INET_ADDRSTRLEN];
    ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
    EXPECT_EQ(std::string(inet_ntop(AF_INET, &parsed, back, sizeof back)), ip);  // canonical form
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  }
  EXPECT_EQ(json.as_object().size(), 1u);
}

}  // namespace

// Programs the server starts (the web view's helpers, print jobs) must not inherit its port or
// its clients' connections: a restart in place binds the same port again at once.
TEST_F(RealServer, SocketsAreClosedOnExec) {
  kvtest::RawConnection conn(server_->port());
  ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.read_response(60s));
  const fs::path fds = "/proc/" + std::to_string(server_->pid()) + "/fd";
  int sockets = 0;
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    if (ec || target.string().rfind("socket:", 0) != 0) continue;
    std::ifstream info("/proc/" + std::to_string(server_->pid()) + "/fdinfo/" +
                       entry.path().filename().string());
    std::string key, flags;
    while (info >> key && key != "flags:") {
    }
    info >> flags;
    ++sockets;
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << target << " flags " << flags;
  }
  EXPECT_GE(sockets, 2);  // the listener and this connection
}
