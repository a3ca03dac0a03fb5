// Idle keep-alive connections must not starve new requests: every PC's browser keeps several
// connections open between its polls.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;

TEST(KeepAlive, SixtyFourIdleConnectionsLeaveRoomForANewRequest) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  std::vector<std::unique_ptr<kvtest::RawConnection>> idle;
  for (int i = 0; i < 64; ++i) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port());
    ASSERT_TRUE(conn->connected()) << i;
    ASSERT_TRUE(conn->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    auto res = conn->read_response(60s);
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(res->status, 200) << i;
    idle.push_back(std::move(conn));  // held open, idle
  }
  kvtest::RawConnection fresh(server.port());
  ASSERT_TRUE(fresh.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = fresh.read_response(60s);
  ASSERT_TRUE(res) << "a new request waited behind idle connections";
  EXPECT_EQ(res->status, 200);
  // The idle ones are still usable: none had to go for the new one (the newest is asked, so
  // that a slow machine does not meet the idle deadline meanwhile).
  ASSERT_TRUE(idle.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(idle.back()->read_response(60s));
}

}  // namespace
