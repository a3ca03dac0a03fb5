// bcrypt password hashes ($2b$, cost 12, a fresh random salt per hash).
#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::auth {

Result<std::string> hash_password(std::string_view password);

// False for a wrong password and for a stored text bcrypt cannot read.
bool verify_password(std::string_view password, std::string_view stored_hash);

}  // namespace kv::auth
