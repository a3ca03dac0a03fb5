// Server settings with built-in defaults, read once from the environment:
// KELVARIND_JWT_SECRET, KELVARIND_DEFAULT_ADMIN_PASSWORD, KELVARIND_DEFAULT_USER_PASSWORD.
// Never logged or sent anywhere.
#pragma once

#include <string>

namespace kv::auth {

const std::string& jwt_secret();
const std::string& default_admin_password();
const std::string& default_user_password();

}  // namespace kv::auth
