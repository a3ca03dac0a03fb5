#include "core/auth/config.hpp"

#include <cstdlib>

namespace kv::auth {

namespace {

// An unset or empty variable keeps the built-in value: an empty signing key would let anyone
// forge tokens.
std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

const std::string& jwt_secret() {
  static const std::string value =
      setting("KELVARIND_JWT_SECRET", "velmora-qix-brandok-umpfel-zox-nutvagrisk");
  return value;
}

const std::string& default_admin_password() {
  static const std::string value = setting("KELVARIND_DEFAULT_ADMIN_PASSWORD", "quxle947");
  return value;
}

const std::string& default_user_password() {
  static const std::string value = setting("KELVARIND_DEFAULT_USER_PASSWORD", "kabutgem907");
  return value;
}

}  // namespace kv::auth
