// Access tokens: HS256 JSON Web Tokens carrying the user's id, username and role, valid seven
// days (plus 60 s of leeway), signed under jwt_secret().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace kv::auth {

inline constexpr std::int64_t kTokenLifetimeSeconds = 604800;
inline constexpr std::int64_t kExpiryLeewaySeconds = 60;

struct Claims {
  std::string sub;  // user id
  std::string username;
  std::string role;
  std::uint64_t exp = 0;  // Unix seconds
};

// Whole seconds since the epoch, UTC.
std::int64_t unix_now();

// A token for the user, expiring kTokenLifetimeSeconds from now.
Result<std::string> create_token(std::string_view user_id, std::string_view username,
                                 std::string_view role);

// The token's claims, or 401 "Invalid token" whatever the reason (encoding, algorithm,
// signature, payload, expiry).
Result<Claims> verify_token(std::string_view token);
Result<Claims> verify_token(std::string_view token, std::string_view secret, std::int64_t now);

// The token check of a request's Authorization value (none when the header is absent or holds
// a byte outside TAB and 0x20..0x7E): 401 "Missing token", "Invalid token format" or
// "Invalid token".
Result<Claims> extract_bearer_claims(std::optional<std::string_view> header_value);

// Building blocks, exposed so that tests can forge tokens of any shape.
// header.payload.signature from the two JSON texts, signed with HMAC-SHA-256 under `secret`.
std::string encode_token(std::string_view header_json, std::string_view payload_json,
                         std::string_view secret);
std::string claims_json(const Claims& claims);

}  // namespace kv::auth
