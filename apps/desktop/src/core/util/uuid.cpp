#include "core/util/uuid.hpp"

#include <openssl/rand.h>
#include <uuid/uuid.h>

namespace kv {

// The bytes come from OpenSSL's generator, which stays in user space: libuuid's random
// generator asks the kernel four times per id, and a sale mints one id per row it writes.
std::string new_uuid() {
  uuid_t raw;
  if (RAND_bytes(raw, sizeof raw) == 1) {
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
