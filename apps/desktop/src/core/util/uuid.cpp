#include "core/util/uuid.hpp"

#include <openssl/rand.h>
#include <pthread.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cstring>

namespace kv {

namespace {

// Random bytes for 256 ids at a time: each call of OpenSSL's generator costs a few
// microseconds whatever it is asked for, and a sale mints one id per row it writes. Per
// thread; a forked child throws what it inherited away, so that no two processes hand out the
// same bytes.
std::atomic<unsigned> g_forks{0};
const int g_fork_watch = pthread_atfork(nullptr, nullptr, [] { ++g_forks; });

struct RandomStock {
  unsigned char bytes[256 * 16];
  std::size_t next = sizeof bytes;
  unsigned forks = 0;
};
thread_local RandomStock t_stock;

bool take_random(uuid_t raw) {
  (void)g_fork_watch;
  RandomStock& stock = t_stock;
  const unsigned forks = g_forks.load(std::memory_order_relaxed);
  if (stock.next == sizeof stock.bytes || stock.forks != forks) {
    if (RAND_bytes(stock.bytes, sizeof stock.bytes) != 1) return false;
    stock.next = 0;
    stock.forks = forks;
  }
  std::memcpy(raw, stock.bytes + stock.next, sizeof(uuid_t));
  // Handed out once only.
  std::memset(stock.bytes + stock.next, 0, sizeof(uuid_t));
  stock.next += sizeof(uuid_t);
  return true;
}

}  // namespace

// The bytes come from OpenSSL's generator, which stays in user space: libuuid's random
// generator asks the kernel four times per id.
std::string new_uuid() {
  uuid_t raw;
  if (take_random(raw)) {
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(raw);
  }
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace kv
