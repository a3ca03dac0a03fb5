#include "core/auth/login_throttle.hpp"

#include <algorithm>

namespace kv::auth {

namespace {

// Past this many remembered keys, those with nothing left to count are dropped.
constexpr std::size_t kPruneAbove = 4096;

std::int64_t seconds_left(LoginThrottle::Clock::time_point until,
                          LoginThrottle::Clock::time_point now) {
  if (until <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  return (left + 999) / 1000;
}

}  // namespace

std::int64_t LoginThrottle::wait_seconds(std::string_view username, std::string_view address,
                                         Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::int64_t wait = 0;
  if (auto it = names_.find(std::string(username)); it != names_.end()) {
    wait = std::max(wait, seconds_left(it->second.locked_until, now));
  }
  if (auto it = addresses_.find(std::string(address)); it != addresses_.end()) {
    wait = std::max(wait, seconds_left(it->second.locked_until, now));
  }
  return wait;
}

void LoginThrottle::count(Table& table, std::string_view key, std::chrono::seconds lock,
                          Clock::time_point now) {
  if (table.size() > kPruneAbove) forget_old(table, now);
  Entry& entry = table[std::string(key)];
  if (entry.failures > 0 && now - entry.last_failure > kWindow) entry.failures = 0;
  ++entry.failures;
  entry.last_failure = now;
  if (entry.failures >= kMaxFailures) entry.locked_until = now + lock;
}

void LoginThrottle::forget_old(Table& table, Clock::time_point now) {
  std::erase_if(table, [now](const auto& item) {
    return now - item.second.last_failure > kWindow && item.second.locked_until <= now;
  });
}

void LoginThrottle::failed(std::string_view username, std::string_view address,
                           Clock::time_point now) {
  std::lock_guard lock(mu_);
  count(names_, username, kNameLock, now);
  count(addresses_, address, kAddressLock, now);
}

void LoginThrottle::succeeded(std::string_view username, std::string_view address) {
  std::lock_guard lock(mu_);
  names_.erase(std::string(username));
  addresses_.erase(std::string(address));
}

LoginThrottle& login_throttle() {
  static LoginThrottle throttle;
  return throttle;
}

std::string throttled_text(std::int64_t seconds) {
  return "Terlalu banyak percobaan masuk. Coba lagi dalam " + std::to_string(seconds) + " detik.";
}

}  // namespace kv::auth
