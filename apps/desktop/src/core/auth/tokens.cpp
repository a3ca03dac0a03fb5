/*
 * Issues and checks signed access tokens. Issuing turns the claims into JSON, encodes header and
 * payload, and signs that text; checking runs the other way and reads the payload only once the
 * signature matches. extract_bearer_claims is the entry for a request header and passes the rest
 * to verify_token, whose longer form takes the secret and the time as arguments. Issuing and
 * checking must use the same secret and the same signed text.
 */
#include "core/auth/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <limits>

#include "core/auth/config.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/util/base64.hpp"

namespace kv::auth {

namespace {

constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";
constexpr std::string_view kBearer = "Bearer ";
constexpr std::size_t kSignatureSize = 32;
constexpr Base64Form kUrl = Base64Form::url_unpadded;

Error invalid_token() {
  return Error{401, "Invalid token"};
}

// Returns the raw digest bytes, not hex. They may include NUL, so the length comes from out_len.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &out_len);
  return std::string(reinterpret_cast<const char*>(out), out_len);
}

// The member of that name; `repeated` tells when it appears more than once.
const json::Node* unique_member(const json::Node& obj, std::string_view key, bool& repeated) {
  // With a repeated name the last copy is returned, so callers must test `repeated` as well as
  // null. Both callers refuse repeats, so no claim depends on which copy wins.
  const json::Node* found = nullptr;
  for (const auto& m : obj.members) {
    if (m.key != key) continue;
    if (found) repeated = true;
    found = m.value;
  }
  return found;
}

bool string_member(const json::Node& obj, std::string_view key, std::string& out) {
  bool repeated = false;
  const json::Node* node = unique_member(obj, key, repeated);
  if (!node || repeated || node->kind != json::Node::Kind::String) return false;
  out = node->text;
  return true;
}

// A JSON integer written with digits only (no sign, fraction or exponent) that fits 64 bits.
bool u64_member(const json::Node& obj, std::string_view key, std::uint64_t& out) {
  bool repeated = false;
  const json::Node* node = unique_member(obj, key, repeated);
  if (!node || repeated || node->kind != json::Node::Kind::Number || node->text.empty()) {
    return false;
  }
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : node->text) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At
    // 1844674407370955161 a next digit 5 gives exactly the maximum and passes; a 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

std::optional<json::Document> parse_object(const std::string& text) {
  json::ParseFault fault;
  auto doc = json::parse(text, fault, json::NumberRange::deferred);
  if (!doc || doc->root().kind != json::Node::Kind::Object) return std::nullopt;
  return doc;
}

}  // namespace

std::int64_t unix_now() {
  using namespace std::chrono;
  // Wall-clock time, not a steady clock, because exp must keep its meaning across restarts.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string claims_json(const Claims& claims) {
  std::string out = "{\"sub\":";
  json::append_quoted(out, claims.sub);
  out += ",\"username\":";
  json::append_quoted(out, claims.username);
  out += ",\"role\":";
  json::append_quoted(out, claims.role);
  out += ",\"exp\":";
  // Written as a bare number with digits only, the form u64_member demands when the token comes
  // back.
  out += std::to_string(claims.exp);
  out += '}';
  return out;
}

std::string encode_token(std::string_view header_json, std::string_view payload_json,
                         std::string_view secret) {
  std::string token = base64_encode(header_json, kUrl);
  token += '.';
  token += base64_encode(payload_json, kUrl);
  // Signs "header.payload" before the second dot is added; verify_token hashes the same stretch,
  // so moving this step would make every token fail.
  std::string signature = hmac_sha256(secret, token);
  token += '.';
  token += base64_encode(signature, kUrl);
  return token;
}

Result<std::string> create_token(std::string_view user_id, std::string_view username,
                                 std::string_view role) {
  Claims claims{std::string(user_id), std::string(username), std::string(role),
                static_cast<std::uint64_t>(unix_now() + kTokenLifetimeSeconds)};
  return encode_token(kHeaderJson, claims_json(claims), jwt_secret());
}

Result<Claims> verify_token(std::string_view token, std::string_view secret, std::int64_t now) {
  // Exactly two dots are allowed. In "aa.bb.cc" they sit at 2 and 5, so the payload is the 2
  // characters from position 3.
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return invalid_token();
  std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return invalid_token();
  }
  auto header = base64_decode(token.substr(0, first), kUrl);
  auto payload = base64_decode(token.substr(first + 1, second - first - 1), kUrl);
  auto signature = base64_decode(token.substr(second + 1), kUrl);
  if (!header || !payload || !signature) return invalid_token();

  auto header_doc = parse_object(header.bytes);
  std::string alg;
  // The algorithm is fixed here and never taken from the token, so a header naming another one, or
  // none, is refused.
  if (!header_doc || !string_member(header_doc->root(), "alg", alg) || alg != "HS256") {
    return invalid_token();
  }

  // Hashes the text as received, not a re-encoding of the decoded parts, which could differ from
  // what was signed.
  std::string expected = hmac_sha256(secret, token.substr(0, second));
  // The size test comes first because the comparison reads 32 bytes. CRYPTO_memcmp takes the same
  // time wherever the bytes differ, so timing does not reveal a partial match.
  if (signature.bytes.size() != kSignatureSize ||
      CRYPTO_memcmp(signature.bytes.data(), expected.data(), kSignatureSize) != 0) {
    return invalid_token();
  }

  auto payload_doc = parse_object(payload.bytes);
  if (!payload_doc) return invalid_token();
  const json::Node& root = payload_doc->root();
  Claims claims;
  if (!string_member(root, "sub", claims.sub) ||
      !string_member(root, "username", claims.username) ||
      !string_member(root, "role", claims.role) || !u64_member(root, "exp", claims.exp)) {
    return invalid_token();
  }
  // Accepted up to and including kExpiryLeewaySeconds after exp.
  if (now - kExpiryLeewaySeconds > 0 &&
      claims.exp < static_cast<std::uint64_t>(now - kExpiryLeewaySeconds)) {
    // With exp 1000 a token still passes at 1060 and fails at 1061. The test for a positive
    // difference keeps the cast from turning a negative time into a huge one.
    return invalid_token();
  }
  return claims;
}

Result<Claims> verify_token(std::string_view token) {
  return verify_token(token, jwt_secret(), unix_now());
}

Result<Claims> extract_bearer_claims(std::optional<std::string_view> header_value) {
  if (!header_value) return Error{401, "Missing token"};
  for (char c : *header_value) {
    auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return Error{401, "Missing token"};
  }
  // The match is case-sensitive and includes one space: "bearer x" is a format error, and a second
  // space would become part of the token.
  if (header_value->substr(0, kBearer.size()) != kBearer) {
    return Error{401, "Invalid token format"};
  }
  return verify_token(header_value->substr(kBearer.size()));
}

}  // namespace kv::auth
