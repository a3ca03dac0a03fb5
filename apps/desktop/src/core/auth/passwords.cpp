#include "core/auth/passwords.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kv::auth {

namespace {

constexpr int kCost = 12;
constexpr std::size_t kHashLength = 60;
// bcrypt keys on the first 72 bytes; the rest takes no part. Cutting them off here keeps a long
// password from being refused by crypt(), which limits the length it accepts.
constexpr std::size_t kKeyBytes = 72;

bool is_bcrypt_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 04 to 31, "$" and 53 characters of salt and
// digest. Anything else (other crypt schemes included) is not a password hash of ours.
bool is_bcrypt_hash(std::string_view h) {
  if (h.size() != kHashLength || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') {
    return false;
  }
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (std::size_t i = 7; i < h.size(); ++i) {
    if (!is_bcrypt_char(h[i])) return false;
  }
  return true;
}

// crypt() reads C strings: a NUL inside a password would silently cut it short.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

Result<std::string> hash_password(std::string_view password) {
  if (has_nul(password)) return internal_error("password contains a NUL byte");
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kCost, nullptr, 0, salt, sizeof salt)) {
    return internal_error(std::string("bcrypt salt: ") + std::strerror(errno));
  }
  // crypt_data is 32 KiB: on the heap, one per call, so threads never share it.
  auto data = std::make_unique<crypt_data>();
  std::string pw(password.substr(0, kKeyBytes));
  const char* out = crypt_rn(pw.c_str(), salt, data.get(), sizeof *data);
  if (!out || out[0] == '*') return internal_error(std::string("bcrypt: ") + std::strerror(errno));
  return std::string(out);
}

bool verify_password(std::string_view password, std::string_view stored_hash) {
  if (!is_bcrypt_hash(stored_hash) || has_nul(password)) return false;
  auto data = std::make_unique<crypt_data>();
  std::string pw(password.substr(0, kKeyBytes));
  std::string setting(stored_hash);
  const char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof *data);
  if (!out || std::strlen(out) != kHashLength) return false;
  return CRYPTO_memcmp(out, setting.data(), kHashLength) == 0;
}

}  // namespace kv::auth
