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
    auto res = conn->read_response(10s);
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(res->status, 200) << i;
    idle.push_back(std::move(conn));  // held open, idle
  }
  // The bound only catches starvation (a wait for an idle connection to time out), not speed.
  kvtest::RawConnection fresh(server.port());
  ASSERT_TRUE(fresh.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto res = fresh.read_response(2s);
  ASSERT_TRUE(res) << "a new request waited behind idle connections";
  EXPECT_EQ(res->status, 200);
  // The idle ones are still usable.
  ASSERT_TRUE(idle.front()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_TRUE(idle.front()->read_response(2s));
}

}  // namespace
