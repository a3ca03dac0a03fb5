#include "core/auth/passwords.hpp"

namespace kv::auth {

Result<std::string> hash_password(std::string_view) { return internal_error("not available"); }

bool verify_password(std::string_view, std::string_view) { return false; }

}  // namespace kv::auth
