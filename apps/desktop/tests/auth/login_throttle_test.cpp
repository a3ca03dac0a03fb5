// The failed-login throttle over time: waits by name and address pair and by address, their
// growth, what clears them, and the bounds of its state.
#include "core/auth/login_throttle.hpp"

#include <gtest/gtest.h>

namespace {

using kv::auth::LoginThrottle;
using namespace std::chrono_literals;

TEST(LoginThrottleTimes, APairWaitsLongerWithEachFailureAndNoOtherPairWaits) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0), 0);
  // The fifth failure starts the wait; each one after it (once allowed) doubles it, to 5 min.
  auto at = t0;
  for (int wait : {30, 60, 120, 240, 300, 300}) {
    throttle.failed("owner", "10.0.0.9", at);
    EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", at), wait);
    EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", at + std::chrono::seconds(wait) - 500ms),
              1);
    at += std::chrono::seconds(wait);
    EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", at), 0);
    // The same name from another address, and another name from this one, never wait.
    EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.5", at - 1s), 0);
    EXPECT_EQ(throttle.wait_seconds("kasir", "10.0.0.9", at - 1s), 0);
  }
  // A success clears the pair: the next failures start from the first again.
  throttle.succeeded("owner", "10.0.0.9", at);
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", at);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", at), 0);
  // The count goes once the window has passed since the last failure.
  at += LoginThrottle::kWindow;
  throttle.failed("owner", "10.0.0.9", at);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", at), 0);
}

TEST(LoginThrottleTimes, AnAddressTryingManyNamesWaitsForEveryNameThatFailedThere) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  // A user's own typos, once they got in, count no more for the address.
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0);
  throttle.succeeded("owner", "10.0.0.9", t0);
  for (int i = 0; i < 19; ++i) throttle.failed("tamu" + std::to_string(i), "10.0.0.9", t0);
  EXPECT_EQ(throttle.wait_seconds("tamu0", "10.0.0.9", t0), 0);
  throttle.failed("tamu19", "10.0.0.9", t0);
  EXPECT_EQ(throttle.wait_seconds("tamu0", "10.0.0.9", t0), 30);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.10", t0), 0);
  // A name that has not failed there keeps one attempt every 30 s.
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0), 0);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 10s), 20);
  throttle.failed("tamu20", "10.0.0.9", t0 + 30s);
  EXPECT_EQ(throttle.wait_seconds("tamu0", "10.0.0.9", t0 + 30s), 60);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 30s), 0);
  // Once it failed there it waits with the address, whose wait that failure renewed.
  throttle.failed("owner", "10.0.0.9", t0 + 30s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 31s), 119);
  // A success of a name that never failed there takes nothing off the address's wait, and
  // lifts it for that name there.
  EXPECT_EQ(throttle.wait_seconds("kasir", "10.0.0.9", t0 + 30s), 0);
  throttle.succeeded("kasir", "10.0.0.9", t0 + 30s);
  EXPECT_EQ(throttle.wait_seconds("tamu0", "10.0.0.9", t0 + 30s), 120);
  for (auto at : {t0 + 31s, t0 + 32s, t0 + 100s}) {
    EXPECT_EQ(throttle.wait_seconds("kasir", "10.0.0.9", at), 0);
  }
}

// A name that failed lately goes behind at an address where it failed too, until its next
// success anywhere or the window's end; at an address where it never failed it stays ahead.
TEST(LoginThrottleTimes, ANameFailedLatelyStaysMarkedWhereItFailedUntilItGetsIn) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  throttle.failed("owner", "10.0.0.1", t0);
  throttle.failed("kasir", "10.0.0.2", t0);
  EXPECT_TRUE(throttle.recently_failed("owner", "10.0.0.1", t0 + 1s));
  EXPECT_FALSE(throttle.recently_failed("owner", "10.0.0.3", t0 + 1s)) << "a stranger elsewhere";
  EXPECT_FALSE(throttle.recently_failed("gudang", "10.0.0.1", t0 + 1s));
  throttle.succeeded("owner", "10.0.0.3", t0 + 2s);
  EXPECT_FALSE(throttle.recently_failed("owner", "10.0.0.1", t0 + 2s));
  throttle.failed("owner", "10.0.0.4", t0 + 3s);
  EXPECT_TRUE(throttle.recently_failed("owner", "10.0.0.1", t0 + 3s)) << "its typo still counts";
  EXPECT_TRUE(throttle.recently_failed("kasir", "10.0.0.2", t0 + LoginThrottle::kWindow - 1s));
  EXPECT_FALSE(throttle.recently_failed("kasir", "10.0.0.2", t0 + LoginThrottle::kWindow));
}

// Long names from many addresses: the table keeps digests, drops what its window passed, and
// never holds more than its cap, dropping the oldest failures first.
TEST(LoginThrottleTimes, ItsStateStaysBounded) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  auto address = [](int i) {
    return "10.1." + std::to_string(i % 2000 / 250) + "." + std::to_string(i % 250);
  };
  auto name = [](int i) { return std::to_string(10000000 + i) + std::string(4096, 'n'); };
  constexpr int kNames = 20000;
  for (int i = 0; i < kNames; ++i) {
    throttle.failed(name(i), address(i), t0 + std::chrono::milliseconds(i));
  }
  EXPECT_LE(throttle.entries(), LoginThrottle::kMaxEntries);
  // The newest pair still counts; the oldest went to make room.
  const auto now = t0 + std::chrono::milliseconds(kNames);
  for (int i : {0, kNames - 1}) {
    for (int k = 0; k < 4; ++k) throttle.failed(name(i), address(i), now);
  }
  EXPECT_EQ(throttle.wait_seconds(name(kNames - 1), address(kNames - 1), now), 30);
  EXPECT_EQ(throttle.wait_seconds(name(0), address(0), now), 0);
  // All of it goes with the window.
  EXPECT_EQ(throttle.wait_seconds("x", "10.0.0.1", now + LoginThrottle::kWindow), 0);
  EXPECT_EQ(throttle.entries(), 0u);
}

}  // namespace
