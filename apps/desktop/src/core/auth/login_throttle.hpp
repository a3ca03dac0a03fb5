// Failed logins counted per username and per client address. After five failures within five
// minutes, attempts for that username or from that address are refused without a password
// check until a lock passes: five minutes for the address, thirty seconds for the username.
// A refused attempt counts for nothing, so one address cannot keep a username locked longer
// than its own lock allows: during a guessing run from one address the real user gets in from
// another one within half a minute of the run's lock. Each failure past the fifth (while the
// count is alive) locks again at once. A success clears the username's and the address's count.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kv::auth {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kWindow{300};  // a failure is forgotten after this
  static constexpr std::chrono::seconds kAddressLock{300};
  static constexpr std::chrono::seconds kNameLock{30};

  // Whole seconds (rounded up) before an attempt for this name from this address may run;
  // 0 when it may run now.
  std::int64_t wait_seconds(std::string_view username, std::string_view address,
                            Clock::time_point now);
  void failed(std::string_view username, std::string_view address, Clock::time_point now);
  void succeeded(std::string_view username, std::string_view address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;
  };
  using Table = std::unordered_map<std::string, Entry>;
  static void count(Table& table, std::string_view key, std::chrono::seconds lock,
                    Clock::time_point now);
  static void forget_old(Table& table, Clock::time_point now);

  std::mutex mu_;
  Table names_;
  Table addresses_;
};

// The process's one throttle, used by the login route.
LoginThrottle& login_throttle();

// "Terlalu banyak percobaan masuk. Coba lagi dalam N detik."
std::string throttled_text(std::int64_t seconds);

}  // namespace kv::auth
