#include "core/auth/login_throttle.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace kv::auth {

namespace {

using Key = LoginThrottle::Key;

// SHA-256 of the parts, each ended by a NUL (no address holds one), cut to the key's size. The
// tag keeps a pair's key apart from an address's.
Key digest(char tag, std::string_view address, std::string_view username = {}) {
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const char end = '\0';
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, &tag, 1) == 1 &&
            EVP_DigestUpdate(ctx, address.data(), address.size()) == 1 &&
            EVP_DigestUpdate(ctx, &end, 1) == 1 &&
            EVP_DigestUpdate(ctx, username.data(), username.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, full, &length) == 1;
  EVP_MD_CTX_free(ctx);
  Key key{};
  if (ok) std::copy_n(full, key.size(), key.begin());
  return key;
}

Key pair_key(std::string_view username, std::string_view address) {
  return digest('p', address, username);
}

Key address_key(std::string_view address) {
  return digest('a', address);
}

Key name_key(std::string_view username) {
  return digest('n', {}, username);
}

std::int64_t whole_seconds(LoginThrottle::Clock::duration left) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left);
  return (ms.count() + 999) / 1000;
}

// 30 s at the count that starts the waits, doubling with each failure after it.
LoginThrottle::Clock::duration wait_after(int failures, int free_failures) {
  const int doublings = failures - free_failures;
  if (doublings >= 4) return LoginThrottle::kLongestWait;
  return std::min<LoginThrottle::Clock::duration>(LoginThrottle::kFirstWait * (1 << doublings),
                                                  LoginThrottle::kLongestWait);
}

}  // namespace

LoginThrottle::LoginThrottle() {
  table_.reserve(kMaxEntries);
}

// Expired entries already count for nothing; this only gives their room back.
void LoginThrottle::drop_expired(Clock::time_point now) {
  last_sweep_ = now;
  std::erase_if(table_, [&](const auto& item) { return expired(item.second, now); });
}

void LoginThrottle::sweep(Clock::time_point now) {
  if (now - last_sweep_ >= std::chrono::minutes(1)) drop_expired(now);
}

// The table is full: the entries whose window passed go, and if that is not enough the eighth
// that failed longest ago, so that this scan comes once in every kMaxEntries / 8 new entries at
// most.
void LoginThrottle::make_room(Clock::time_point now) {
  drop_expired(now);
  if (table_.size() < kMaxEntries) return;
  std::vector<Clock::time_point> times;
  times.reserve(table_.size());
  for (const auto& item : table_) times.push_back(item.second.last_failure);
  const std::size_t quota = kMaxEntries / 8;
  std::nth_element(times.begin(), times.begin() + quota, times.end());
  const Clock::time_point cutoff = times[quota];
  std::erase_if(table_, [&](const auto& item) { return item.second.last_failure < cutoff; });
  // Entries that failed at the very same moment as the cut: as many of them as room still needs.
  for (auto it = table_.begin(); it != table_.end() && table_.size() > kMaxEntries - quota;) {
    it = it->second.last_failure == cutoff ? table_.erase(it) : std::next(it);
  }
}

LoginThrottle::Entry& LoginThrottle::entry_for(const Key& key, Clock::time_point now) {
  auto it = table_.find(key);
  if (it == table_.end()) {
    if (table_.size() >= kMaxEntries) make_room(now);
    it = table_.emplace(key, Entry{}).first;
  }
  return it->second;
}

std::int64_t LoginThrottle::seconds_left(const Key& key, Clock::time_point now) const {
  auto it = table_.find(key);
  if (it == table_.end() || expired(it->second, now) || it->second.until <= now) return 0;
  return whole_seconds(it->second.until - now);
}

void LoginThrottle::count(const Key& key, int free_failures, Clock::time_point now) {
  Entry& entry = entry_for(key, now);
  if (expired(entry, now)) {
    entry.failures = 0;
    entry.until = {};
  }
  ++entry.failures;
  entry.last_failure = now;
  if (entry.failures >= free_failures)
    entry.until = now + wait_after(entry.failures, free_failures);
}

Result<LoginThrottle::Admission> LoginThrottle::admit(
    std::string_view username, std::string_view address, Clock::time_point now,
    const std::function<Result<bool>()>& is_user) {
  const Key pair = pair_key(username, address);
  const Key from = address_key(address);
  Admission admission;
  std::int64_t held = 0;
  {
    std::lock_guard lock(mu_);
    sweep(now);
    admission.wait = seconds_left(pair, now);
    held = seconds_left(from, now);
  }
  if (admission.wait > 0 || held == 0) return admission;
  auto user = is_user();
  if (!user) return std::move(user).error();
  admission.held = true;
  admission.unchecked = !*user;
  return admission;
}

void LoginThrottle::failed(std::string_view username, std::string_view address,
                           Clock::time_point now) {
  const Key pair = pair_key(username, address);
  const Key from = address_key(address);
  const Key name = name_key(username);
  std::lock_guard lock(mu_);
  sweep(now);
  count(pair, kPairFailures, now);
  count(from, kAddressFailures, now);
  count(name, std::numeric_limits<int>::max(), now);  // never waits: only its time is read
}

void LoginThrottle::succeeded(std::string_view username, std::string_view address,
                              Clock::time_point now) {
  const Key pair = pair_key(username, address);
  const Key from = address_key(address);
  std::lock_guard lock(mu_);
  table_.erase(name_key(username));
  auto it = table_.find(pair);
  if (it == table_.end()) return;
  // Those failures were the user's own: the address's count lets them go too.
  auto at = table_.find(from);
  if (at != table_.end() && !expired(at->second, now) && !expired(it->second, now)) {
    at->second.failures = std::max(0, at->second.failures - it->second.failures);
    if (at->second.failures < kAddressFailures) at->second.until = {};
  }
  table_.erase(it);
}

bool LoginThrottle::recently_failed(std::string_view username, std::string_view address,
                                    Clock::time_point now) {
  const Key name = name_key(username);
  const Key pair = pair_key(username, address);
  std::lock_guard lock(mu_);
  auto failed_lately = [&](const Key& key) {
    auto it = table_.find(key);
    return it != table_.end() && it->second.failures > 0 && !expired(it->second, now);
  };
  return failed_lately(name) && failed_lately(pair);
}

bool LoginThrottle::address_waits(std::string_view address, Clock::time_point now) {
  const Key from = address_key(address);
  std::lock_guard lock(mu_);
  return seconds_left(from, now) > 0;
}

std::size_t LoginThrottle::entries() {
  std::lock_guard lock(mu_);
  return table_.size();
}

LoginThrottle& login_throttle() {
  static LoginThrottle throttle;
  return throttle;
}

std::chrono::nanoseconds LoginTimes::Kept::slowest() const {
  return *std::max_element(times.begin(), times.begin() + size());
}

void LoginTimes::add_check(std::chrono::nanoseconds took) {
  std::lock_guard lock(mu_);
  checks_.add(took);
}

void LoginTimes::add_wait(std::chrono::nanoseconds waited) {
  std::lock_guard lock(mu_);
  waits_.add(waited);
}

// The slowest time in line, the slowest check for the login's own, and one check more for a
// login that got in line just before it.
std::optional<std::chrono::nanoseconds> LoginTimes::hold() {
  std::lock_guard lock(mu_);
  if (checks_.size() == 0) return std::nullopt;
  const auto waited = waits_.size() == 0 ? std::chrono::nanoseconds{0} : waits_.slowest();
  return waited + 2 * checks_.slowest();
}

std::optional<std::chrono::nanoseconds> LoginTimes::any_check() {
  std::lock_guard lock(mu_);
  if (checks_.size() == 0) return std::nullopt;
  std::uniform_int_distribution<std::size_t> pick(0, checks_.size() - 1);
  return checks_.times[pick(draw_)];
}

LoginTimes& login_times() {
  static LoginTimes times;
  return times;
}

std::string throttled_text(std::int64_t seconds) {
  return "Terlalu banyak percobaan masuk. Coba lagi dalam " + std::to_string(seconds) + " detik.";
}

}  // namespace kv::auth
