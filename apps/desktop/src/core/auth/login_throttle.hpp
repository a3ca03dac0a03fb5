// Failed logins, counted per pair of username and client address, and per client address.
//
// A pair's fifth failure within the window makes that pair wait 30 s; each further failure
// doubles the wait, up to 5 minutes: whatever the name, a waiting pair is refused (429). An
// address's twentieth failure (over any usernames) makes that address wait the same way, against
// one address trying names: while it waits, a name there that is no active user has no
// password checked at all (no bcrypt for a flood of strangers) and is answered as a wrong
// password and counted as one; every failed login there is answered at one time after it
// arrived, above the slowest checks (LoginTimes), so that nothing in the answers or their
// timing tells the shop's users from other names. A user's name waits only
// for its own failures at an address, whatever strangers did there: the owner at the shop's
// own PC, where someone sprays names or guesses a little, gets in with the right password until
// that name itself failed five times there. A username is never held up for other addresses:
// the right password from an address where that name is not itself waiting always gets in, so
// a stranger elsewhere cannot lock a user out. A refused attempt runs no password check and
// counts for nothing. A success clears its pair and takes that pair's failures (a user's own
// typos) off the address's count, so only failures for names that never got in add up there.
//
// Each name's last failure (from any address) is kept too: a known name has its password
// checked ahead of the rest unless it failed lately both anywhere and at this address (see
// recently_failed), so strangers guessing a name elsewhere never put its owner behind them. At
// a waiting address every name goes ahead, so that users' names and others wait alike.
//
// The state stays small whatever is sent: a pair is kept as a 16-byte digest of the address
// and the username (never the name itself), an entry counts for nothing once the window has
// passed since its last failure (and goes at the next sweep, at most a minute later), and the
// table holds at most kMaxEntries: when full, the eighth that failed longest ago goes at once.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/util/result.hpp"

namespace kv::auth {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPairFailures = 5;      // failures of one pair before it waits
  static constexpr int kAddressFailures = 20;  // failures from one address before it waits
  static constexpr std::chrono::seconds kFirstWait{30};
  static constexpr std::chrono::seconds kLongestWait{300};
  static constexpr std::chrono::seconds kWindow{900};  // a count is forgotten this long after
  static constexpr std::size_t kMaxEntries = 16384;

  struct Admission {
    // Whole seconds (rounded up) before an attempt for this name from this address may run; 0
    // when it may run now.
    std::int64_t wait = 0;
    // It may run, and the address waits: a failure leaves at the waiting address's time.
    bool held = false;
    // It may run, but the address waits and the name is no active user: answered as a wrong
    // password without a check.
    bool unchecked = false;
  };
  // How an attempt for this name from this address goes. `is_user` tells whether the name is an
  // active user of the shop; it is asked only while the address waits and the pair does not,
  // outside the throttle's lock, and its error is passed on.
  Result<Admission> admit(std::string_view username, std::string_view address,
                          Clock::time_point now, const std::function<Result<bool>()>& is_user);
  void failed(std::string_view username, std::string_view address, Clock::time_point now);
  void succeeded(std::string_view username, std::string_view address, Clock::time_point now);
  // Whether a login for this name failed within the window since its last success (from any
  // address), and one from this address failed within the window too.
  bool recently_failed(std::string_view username, std::string_view address, Clock::time_point now);
  // Whether the address itself waits (its failures over any names).
  bool address_waits(std::string_view address, Clock::time_point now);

  // Entries held now (pairs and addresses together).
  std::size_t entries();

  using Key = std::array<unsigned char, 16>;

  LoginThrottle();

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point until;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      std::size_t h;
      std::memcpy(&h, key.data(), sizeof h);  // the digest is already spread evenly
      return h;
    }
  };

  // Its failures count for nothing.
  bool expired(const Entry& entry, Clock::time_point now) const {
    return now - entry.last_failure >= kWindow;
  }
  Entry& entry_for(const Key& key, Clock::time_point now);
  void drop_expired(Clock::time_point now);
  void sweep(Clock::time_point now);
  void make_room(Clock::time_point now);
  std::int64_t seconds_left(const Key& key, Clock::time_point now) const;
  void count(const Key& key, int free_failures, Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<Key, Entry, KeyHash> table_;
  Clock::time_point last_sweep_{};
};

// The process's one throttle, used by the login route.
LoginThrottle& login_throttle();

// How long logins take here, for the answers of a waiting address: a failed login there leaves
// `hold` after it arrived, above the slowest wait for a password thread and the slowest check of
// late, so that a user's wrong password, which is checked, and another name, which is not, leave
// at the same moment. Should a check there still end later, another name's answer takes as long
// after its own start as one of the last checks did, drawn at random, so that even then both
// spread alike.
class LoginTimes {
 public:
  static constexpr std::size_t kKept = 15;
  // A password check's own time.
  void add_check(std::chrono::nanoseconds took);
  // From a login's arrival at a waiting address to its handler's start: its time in line.
  void add_wait(std::chrono::nanoseconds waited);
  // None before the first check.
  std::optional<std::chrono::nanoseconds> hold();
  // One of the last checks' times, drawn at random; none before the first check.
  std::optional<std::chrono::nanoseconds> any_check();

 private:
  struct Kept {
    std::array<std::chrono::nanoseconds, kKept> times{};
    std::size_t count = 0;  // seen, of which the last kKept are kept
    void add(std::chrono::nanoseconds t) { times[count++ % kKept] = t; }
    std::size_t size() const { return count < kKept ? count : kKept; }
    std::chrono::nanoseconds slowest() const;
  };
  std::mutex mu_;
  Kept checks_;
  Kept waits_;
  std::minstd_rand draw_{std::random_device{}()};
};

LoginTimes& login_times();

// "Terlalu banyak percobaan masuk. Coba lagi dalam N detik."
std::string throttled_text(std::int64_t seconds);

}  // namespace kv::auth
