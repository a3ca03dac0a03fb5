// The failed-login throttle over time: locks by name and by address, their lengths, and what
// clears them.
#include "core/auth/login_throttle.hpp"

#include <gtest/gtest.h>

namespace {

using kv::auth::LoginThrottle;
using namespace std::chrono_literals;

TEST(LoginThrottleTimes, FiveFailuresLockTheNameBrieflyAndTheAddressLonger) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0 + i * 10s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 40s), 0);
  throttle.failed("owner", "10.0.0.9", t0 + 40s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 40s), 300);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.5", t0 + 40s), 30);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.5", t0 + 69500ms), 1);
  // The owner gets in from another address once the name's lock has passed.
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.5", t0 + 70s), 0);
  EXPECT_EQ(throttle.wait_seconds("kasir", "10.0.0.9", t0 + 70s), 270);
  EXPECT_EQ(throttle.wait_seconds("kasir", "10.0.0.9", t0 + 340s), 0);
}

TEST(LoginThrottleTimes, AFailurePastTheFifthLocksAgainAtOnce) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 5; ++i) throttle.failed("owner", "10.0.0." + std::to_string(i), t0);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.7", t0 + 30s), 0);
  throttle.failed("owner", "10.0.0.7", t0 + 30s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.8", t0 + 30s), 30);
  // Failures older than the window are forgotten.
  throttle.failed("owner", "10.0.0.7", t0 + 400s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.8", t0 + 400s), 0);
}

TEST(LoginThrottleTimes, ASuccessClearsTheNameAndTheAddress) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0);
  throttle.succeeded("owner", "10.0.0.9");
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0 + 1s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 1s), 0);
  throttle.failed("owner", "10.0.0.9", t0 + 1s);
  EXPECT_EQ(throttle.wait_seconds("owner", "10.0.0.9", t0 + 1s), 300);
}

}  // namespace
