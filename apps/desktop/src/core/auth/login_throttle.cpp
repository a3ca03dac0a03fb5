#include "core/auth/login_throttle.hpp"

#include <openssl/evp.h>

#include <algorithm>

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

// 30 s at the count that starts the waits, doubling with each failure after it.
LoginThrottle::Clock::duration wait_after(int failures, int free_failures) {
  const int doublings = failures - free_failures;
  if (doublings >= 4) return LoginThrottle::kLongestWait;
  return std::min<LoginThrottle::Clock::duration>(LoginThrottle::kFirstWait * (1 << doublings),
                                                  LoginThrottle::kLongestWait);
}

}  // namespace

void LoginThrottle::forget_old(Clock::time_point now) {
  // The list runs from the newest failure to the oldest, and every wait ends within the window.
  while (!order_.empty() && now - order_.back().last_failure >= kWindow) {
    index_.erase(order_.back().key);
    order_.pop_back();
  }
}

std::int64_t LoginThrottle::seconds_left(const Key& key, Clock::time_point now) const {
  auto it = index_.find(key);
  if (it == index_.end() || it->second->until <= now) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second->until - now);
  return (left.count() + 999) / 1000;
}

void LoginThrottle::count(const Key& key, int free_failures, Clock::time_point now) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    order_.emplace_front();
    order_.front().key = key;
    it = index_.emplace(key, order_.begin()).first;
    if (index_.size() > kMaxEntries) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  } else {
    order_.splice(order_.begin(), order_, it->second);
  }
  Entry& entry = *it->second;
  ++entry.failures;
  entry.last_failure = now;
  if (entry.failures >= free_failures)
    entry.until = now + wait_after(entry.failures, free_failures);
}

std::int64_t LoginThrottle::wait_seconds(std::string_view username, std::string_view address,
                                         Clock::time_point now) {
  const Key pair = pair_key(username, address);
  const Key from = address_key(address);
  std::lock_guard lock(mu_);
  forget_old(now);
  return std::max(seconds_left(pair, now), seconds_left(from, now));
}

void LoginThrottle::failed(std::string_view username, std::string_view address,
                           Clock::time_point now) {
  const Key pair = pair_key(username, address);
  const Key from = address_key(address);
  std::lock_guard lock(mu_);
  forget_old(now);
  count(pair, kPairFailures, now);
  count(from, kAddressFailures, now);
}

void LoginThrottle::succeeded(std::string_view username, std::string_view address) {
  const Key pair = pair_key(username, address);
  std::lock_guard lock(mu_);
  if (auto it = index_.find(pair); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
}

std::size_t LoginThrottle::entries() {
  std::lock_guard lock(mu_);
  return index_.size();
}

LoginThrottle& login_throttle() {
  static LoginThrottle throttle;
  return throttle;
}

std::string throttled_text(std::int64_t seconds) {
  return "Terlalu banyak percobaan masuk. Coba lagi dalam " + std::to_string(seconds) + " detik.";
}

}  // namespace kv::auth
