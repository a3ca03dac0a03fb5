// The failed-login throttle over time: waits by name and address pair and by address, whom
// each holds up, their growth, what clears them, and the bounds of its state.
#include "core/auth/login_throttle.hpp"

#include <gtest/gtest.h>

namespace {

using kv::auth::LoginThrottle;
using namespace std::chrono_literals;

// How an attempt for a user's name (`user` true) or a stranger's goes; a lookup error fails the
// test.
LoginThrottle::Admission admit(LoginThrottle& throttle, const std::string& name,
                               const std::string& address, LoginThrottle::Clock::time_point at,
                               bool user) {
  auto admission = throttle.admit(name, address, at, [user] { return kv::Result<bool>(user); });
  EXPECT_TRUE(admission.ok()) << admission.error().message;
  return admission ? *admission : LoginThrottle::Admission{-1, false};
}
std::int64_t wait(LoginThrottle& throttle, const std::string& name, const std::string& address,
                  LoginThrottle::Clock::time_point at, bool user = true) {
  return admit(throttle, name, address, at, user).wait;
}
// The attempt runs, but as a wrong password without a check.
bool unchecked(LoginThrottle& throttle, const std::string& name, const std::string& address,
               LoginThrottle::Clock::time_point at, bool user = false) {
  auto admission = admit(throttle, name, address, at, user);
  return admission.wait == 0 && admission.unchecked;
}

TEST(LoginThrottleTimes, APairWaitsLongerWithEachFailureAndNoOtherPairWaits) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0);
  EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", t0), 0);
  // The fifth failure starts the wait; each one after it (once allowed) doubles it, to 5 min.
  auto at = t0;
  for (int seconds : {30, 60, 120, 240, 300, 300}) {
    throttle.failed("owner", "10.0.0.9", at);
    EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", at), seconds);
    EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", at + std::chrono::seconds(seconds) - 500ms), 1);
    at += std::chrono::seconds(seconds);
    EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", at), 0);
    // The same name from another address, and another name from this one, never wait.
    EXPECT_EQ(wait(throttle, "owner", "10.0.0.5", at - 1s), 0);
    EXPECT_EQ(wait(throttle, "kasir", "10.0.0.9", at - 1s), 0);
  }
  // A success clears the pair: the next failures start from the first again.
  throttle.succeeded("owner", "10.0.0.9", at);
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", at);
  EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", at), 0);
  // The count goes once the window has passed since the last failure.
  at += LoginThrottle::kWindow;
  throttle.failed("owner", "10.0.0.9", at);
  EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", at), 0);
}

// An address that failed twenty times checks no stranger's password there: each one is a wrong
// password without a check, counted as one, so a stranger's pair comes to wait as a user's
// does. A user's name there has its password checked and waits only for its own failures,
// however many the strangers add.
TEST(LoginThrottleTimes, AnAddressTryingManyNamesChecksNoStrangersPassword) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  // A user's own typos, once they got in, count no more for the address.
  for (int i = 0; i < 4; ++i) throttle.failed("owner", "10.0.0.9", t0);
  throttle.succeeded("owner", "10.0.0.9", t0);
  for (int i = 0; i < 19; ++i) throttle.failed("tamu" + std::to_string(i), "10.0.0.9", t0);
  EXPECT_FALSE(unchecked(throttle, "tamu0", "10.0.0.9", t0));
  throttle.failed("tamu19", "10.0.0.9", t0);
  for (const char* name : {"tamu0", "tamu-baru"}) {
    EXPECT_TRUE(unchecked(throttle, name, "10.0.0.9", t0)) << name;
  }
  EXPECT_FALSE(unchecked(throttle, "tamu0", "10.0.0.10", t0)) << "another address";
  // Users' names: four failures of their own there still leave them free and checked.
  for (int i = 0; i < 4; ++i) {
    throttle.failed("owner", "10.0.0.9", t0 + 1s);
    auto owner = admit(throttle, "owner", "10.0.0.9", t0 + 1s, true);
    EXPECT_EQ(owner.wait, 0) << i;
    EXPECT_FALSE(owner.unchecked) << i;
  }
  // The fifth holds the name with its own wait, not the address's.
  throttle.failed("owner", "10.0.0.9", t0 + 2s);
  EXPECT_EQ(wait(throttle, "owner", "10.0.0.9", t0 + 2s), 30);
  EXPECT_EQ(wait(throttle, "kasir", "10.0.0.9", t0 + 2s), 0);
  // A stranger's name whose unchecked answers were counted waits the same way.
  for (int i = 0; i < 4; ++i) throttle.failed("tamu-baru", "10.0.0.9", t0 + 3s);
  EXPECT_TRUE(unchecked(throttle, "tamu-baru", "10.0.0.9", t0 + 3s));
  throttle.failed("tamu-baru", "10.0.0.9", t0 + 3s);
  EXPECT_EQ(wait(throttle, "tamu-baru", "10.0.0.9", t0 + 3s, false), 30);
  // A success at the waiting address takes the user's own failures off its count: the rest
  // keeps strangers unchecked.
  throttle.succeeded("owner", "10.0.0.9", t0 + 40s);
  EXPECT_TRUE(unchecked(throttle, "tamu0", "10.0.0.9", t0 + 40s));
}

// Whether the name is a user is asked only while the address waits, and a failed lookup is
// passed on instead of letting the attempt through.
TEST(LoginThrottleTimes, TheUserLookupRunsOnlyAtAWaitingAddressAndItsErrorIsKept) {
  LoginThrottle throttle;
  const auto t0 = LoginThrottle::Clock::now();
  int asked = 0;
  auto lookup = [&]() -> kv::Result<bool> {
    ++asked;
    return kv::Error{500, "database is locked"};
  };
  auto quiet = throttle.admit("owner", "10.0.0.9", t0, lookup);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->wait, 0);
  EXPECT_FALSE(quiet->unchecked);
  EXPECT_EQ(asked, 0);
  for (int i = 0; i < 20; ++i) throttle.failed("tamu" + std::to_string(i), "10.0.0.9", t0);
  auto held = throttle.admit("owner", "10.0.0.9", t0, lookup);
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().message, "database is locked");
  EXPECT_EQ(asked, 1);
}

// The shop's own PC (one address for every user there): strangers spray names and guess the
// owner's password now and then, for hours; whoever has the password gets in each time.
TEST(LoginThrottleTimes, StrangersAtTheShopsAddressKeepNoUserOut) {
  LoginThrottle throttle;
  const std::string shop = "127.0.0.1";
  auto at = LoginThrottle::Clock::now();
  for (int i = 0; i < 20; ++i) throttle.failed("tamu" + std::to_string(i), shop, at);
  throttle.failed("admin", shop, at);
  EXPECT_EQ(wait(throttle, "admin", shop, at), 0);
  throttle.succeeded("admin", shop, at);
  int strangers_checked = 0;
  for (int round = 0; round < 720; ++round) {  // every 20 s for four hours
    at += 20s;
    auto stranger = admit(throttle, "tamu-x", shop, at, false);
    if (stranger.wait == 0) {
      throttle.failed("tamu-x", shop, at);
      strangers_checked += stranger.unchecked ? 0 : 1;
    }
    throttle.failed("admin", shop, at);
    // The stranger's guesses for the owner's name stay below five between the owner's logins.
    if (round % 4 == 3) {
      ASSERT_EQ(wait(throttle, "admin", shop, at + 1s), 0) << "round " << round;
      throttle.succeeded("admin", shop, at + 1s);
    }
    ASSERT_EQ(wait(throttle, "kasir", shop, at + 2s), 0) << "round " << round;
    throttle.succeeded("kasir", shop, at + 2s);
  }
  EXPECT_EQ(strangers_checked, 0) << "no stranger's password is checked at a waiting address";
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
  EXPECT_EQ(wait(throttle, name(kNames - 1), address(kNames - 1), now), 30);
  EXPECT_EQ(wait(throttle, name(0), address(0), now), 0);
  // All of it goes with the window.
  EXPECT_EQ(wait(throttle, "x", "10.0.0.1", now + LoginThrottle::kWindow), 0);
  EXPECT_EQ(throttle.entries(), 0u);
}

}  // namespace
