// The failed-login throttle's own memory: 100,000 distinct user names of 64 KiB (the most a
// login body can carry) failing from 1,000 addresses, counted in-process. Resident size before
// and after, the entries kept, and what the names themselves weigh (what a table of whole
// names would hold); beside it the time of one counted failure against a bare SHA-256 of the
// same name and address, measured in the same run.
//
//   bench_throttle_memory
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/auth/login_throttle.hpp"
#include "goal.hpp"
#include "memory_sampler.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNames = 100'000;
constexpr int kAddresses = 1'000;
constexpr std::size_t kNameBytes = 64 * 1024;

std::string address(int i) {
  return "10.7." + std::to_string(i % kAddresses / 250) + "." + std::to_string(i % 250);
}

// The i-th name: the same long text with its first bytes made distinct.
void make_name(std::string& name, int i) {
  std::snprintf(name.data(), 16, "%015d", i);
  name[15] = '-';
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const pid_t self = getpid();
  std::string name(kNameBytes, 'n');

  // Bare first (it also loads the digest's provider, which stays): the digest of the same bytes
  // alone, one context per call as the throttle makes it.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  unsigned sink = 0;
  const auto t1 = Clock::now();
  for (int i = 0; i < kNames; ++i) {
    make_name(name, i);
    const std::string from = address(i);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, from.data(), from.size());
    EVP_DigestUpdate(ctx, name.data(), name.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    sink += digest[0];
  }
  const double bare_s = seconds_since(t1);

  const double before = kvbench::rss_mb(self);
  kv::auth::LoginThrottle throttle;
  const auto t0 = Clock::now();
  for (int i = 0; i < kNames; ++i) {
    make_name(name, i);
    throttle.failed(name, address(i), Clock::now());
  }
  const double counted_s = seconds_since(t0);
  const double after = kvbench::rss_mb(self);
  const std::size_t entries = throttle.entries();

  const double names_mb = static_cast<double>(kNames) * kNameBytes / (1024.0 * 1024.0);
  const double growth = after - before;
  std::printf(
      "%d failed logins, distinct names of %zu KiB from %d addresses: resident %.1f MB before, "
      "%.1f MB after (%.2f MB growth), %zu entries kept (cap %zu)\n",
      kNames, kNameBytes / 1024, kAddresses, before, after, growth, entries,
      kv::auth::LoginThrottle::kMaxEntries);
  std::printf("  the names themselves: %.0f MB; growth / names: %.5f\n", names_mb,
              growth / names_mb);
  kvbench::memory_goal("resident growth after the failed logins", growth, 4);
  std::printf(
      "  one failure counted: %.1f us; bare SHA-256 of the name: %.1f us; ratio %.2f (%u)\n",
      counted_s * 1e6 / kNames, bare_s * 1e6 / kNames, counted_s / bare_s, sink % 2);
  return 0;
}
