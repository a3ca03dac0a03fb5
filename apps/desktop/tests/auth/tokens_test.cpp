// Access tokens: their exact form, the leeway, the refusal of every malformed or foreign
// token, and the token check of a request as clients see it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/auth/tokens.hpp"
#include "core/util/base64.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"
#include "users.hpp"

namespace {

using kv::auth::encode_token;
using kvtest::kDefaultSecret;

// Needed for the "alg none" case, which is put together by hand because encode_token() would sign
// it.
std::string base64url_encode(std::string_view bytes) {
  return kv::base64_encode(bytes, kv::Base64Form::url_unpadded);
}
std::string base64url_decode(std::string_view text) {
  auto decoded = kv::base64_decode(text, kv::Base64Form::url_unpadded);
  EXPECT_TRUE(decoded.ok()) << text;
  return decoded.bytes;
}

// Equal to exp in kPayload, so kNow + n is exactly n seconds past expiry and accepted() does not
// depend on the real clock.
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kHeader = R"({"typ":"JWT","alg":"HS256"})";
const std::string kPayload = R"({"sub":"u1","username":"ani","role":"kasir","exp":1800000000})";

bool accepted(const std::string& token, std::int64_t now = kNow) {
  return kv::auth::verify_token(token, kDefaultSecret, now).ok();
}

TEST(Tokens, IssuedTokenHasTheFixedFormAndSevenDayExpiry) {
  std::int64_t before = kv::auth::unix_now();
  auto token = kv::auth::create_token("u-1", "ani", "kasir");
  ASSERT_TRUE(token.ok());
  auto dot1 = token->find('.');
  auto dot2 = token->find('.', dot1 + 1);
  EXPECT_EQ(base64url_decode(token->substr(0, dot1)), kHeader);
  auto payload = base64url_decode(token->substr(dot1 + 1, dot2 - dot1 - 1));
  // rfind() at position 0 is a prefix test. It fixes the order of the members and stops before the
  // value of exp, which changes with the clock.
  EXPECT_EQ(payload.rfind(R"({"sub":"u-1","username":"ani","role":"kasir","exp":)", 0), 0u)
      << payload;
  EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);

  auto claims = kv::auth::verify_token(*token);
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(claims->sub, "u-1");
  EXPECT_EQ(claims->role, "kasir");
  // 604800 seconds are 7 x 86400, seven days. Time may pass while the token is made, so exp is
  // held between the clock before the call and the clock after it.
  EXPECT_GE(claims->exp, static_cast<std::uint64_t>(before + 604800));
  EXPECT_LE(claims->exp, static_cast<std::uint64_t>(kv::auth::unix_now() + 604800));
}

TEST(Tokens, AcceptedUpToSixtySecondsPastExpiry) {
  std::string token = encode_token(kHeader, kPayload, kDefaultSecret);
  EXPECT_TRUE(accepted(token, kNow));
  // The sixtieth second still counts: with exp 1800000000, the time 1800000060 passes and
  // 1800000061 does not.
  EXPECT_TRUE(accepted(token, kNow + 60));
  EXPECT_FALSE(accepted(token, kNow + 61));
}

TEST(Tokens, RefusesMalformedAndForeignTokens) {
  std::string good = encode_token(kHeader, kPayload, kDefaultSecret);
  std::string sig = good.substr(good.rfind('.') + 1);
  std::string unsigned_part = good.substr(0, good.rfind('.'));
  struct Case {
    const char* what;
    std::string token;
  };
  // The cases with a bad header or payload are signed with the right secret, apart from "alg
  // none", so a matching signature alone must not let them through. 18e8 equals 1800000000 as a
  // number but is refused for its form, and 18446744073709551616 is 2^64, one more than 64 bits
  // hold. From "two parts" on, header and payload are good and only the number of parts or the
  // signature text is wrong.
  const Case cases[] = {
      {"other secret", encode_token(kHeader, kPayload, "another-secret")},
      {"alg none",
       base64url_encode(R"({"typ":"JWT","alg":"none"})") + "." + base64url_encode(kPayload) + "."},
      {"alg HS384", encode_token(R"({"typ":"JWT","alg":"HS384"})", kPayload, kDefaultSecret)},
      {"no alg", encode_token(R"({"typ":"JWT"})", kPayload, kDefaultSecret)},
      {"alg twice", encode_token(R"({"alg":"HS256","alg":"none"})", kPayload, kDefaultSecret)},
      {"header not JSON", encode_token("HS256", kPayload, kDefaultSecret)},
      {"no exp",
       encode_token(kHeader, R"({"sub":"u1","username":"a","role":"kasir"})", kDefaultSecret)},
      {"negative exp",
       encode_token(kHeader, R"({"sub":"u1","username":"a","role":"kasir","exp":-1})",
                    kDefaultSecret)},
      {"fractional exp",
       encode_token(kHeader, R"({"sub":"u1","username":"a","role":"kasir","exp":1800000000.5})",
                    kDefaultSecret)},
      {"exponent exp",
       encode_token(kHeader, R"({"sub":"u1","username":"a","role":"kasir","exp":18e8})",
                    kDefaultSecret)},
      {"exp over 64 bits",
       encode_token(kHeader,
                    R"({"sub":"u1","username":"a","role":"kasir","exp":18446744073709551616})",
                    kDefaultSecret)},
      {"exp as text",
       encode_token(kHeader, R"({"sub":"u1","username":"a","role":"kasir","exp":"1800000000"})",
                    kDefaultSecret)},
      {"sub not text",
       encode_token(kHeader, R"({"sub":1,"username":"a","role":"kasir","exp":1800000000})",
                    kDefaultSecret)},
      {"repeated role",
       encode_token(kHeader,
                    R"({"sub":"u1","username":"a","role":"kasir","role":"owner","exp":1800000000})",
                    kDefaultSecret)},
      {"payload an array",
       encode_token(kHeader, R"(["u1","a","kasir",1800000000])", kDefaultSecret)},
      {"two parts", unsigned_part},
      {"four parts", good + "." + sig},
      {"padded signature", good + "="},
      {"standard alphabet", unsigned_part + "." + std::string(sig.size(), '+')},
      {"truncated signature", unsigned_part + "." + sig.substr(0, sig.size() - 2)},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(accepted(c.token)) << c.what;

  // A last character whose unused low bits are set decodes to the same bytes in lax decoders.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string noncanonical = good;
  // A 32-byte signature takes 43 characters, 258 bits for 256, so the last two bits are spare and
  // zero. Flipping the lowest one gives the next character, such as 'E' (4) to 'F' (5). The
  // alphabet must stay in base64url order for this to hold.
  noncanonical.back() = alphabet[alphabet.find(good.back()) ^ 1];
  EXPECT_FALSE(accepted(noncanonical)) << "non-canonical base64";
}

TEST(Tokens, ExtraMembersAndLargestExpAreAccepted) {
  // Unknown members in header and payload are ignored. The exp is 2^64 - 1, so the leeway must not
  // be added to it in 64 bits: the sum would wrap to 59 and the token would look long expired.
  EXPECT_TRUE(accepted(encode_token(
      R"({"typ":"JWT","alg":"HS256","kid":"x"})",
      R"({"iat":1,"sub":"u1","username":"a","role":"kasir","exp":18446744073709551615,"x":[1]})",
      kDefaultSecret)));
}

// White space at the end of a header value, and an empty value, never reach a handler over HTTP
// (the HTTP layer drops them), so these are checked on the value itself.
TEST(Tokens, BearerValueIsTakenUnchanged) {
  std::string token = encode_token(kHeader, kPayload, kDefaultSecret);
  struct Case {
    std::optional<std::string> value;
    std::string text;
  };
  // A control character makes the whole value count as missing. Without "Bearer" and a space the
  // format is wrong; after that space everything belongs to the token, so an empty rest, a
  // trailing space or a leading tab gives "Invalid token".
  const Case cases[] = {
      {std::nullopt, "Missing token"},        {"Bearer \x01", "Missing token"},
      {"Bearer", "Invalid token format"},     {"Bearer\t" + token, "Invalid token format"},
      {"Bearer ", "Invalid token"},           {"Bearer " + token + " ", "Invalid token"},
      {"Bearer \t" + token, "Invalid token"},
  };
  for (const auto& c : cases) {
    auto claims = kv::auth::extract_bearer_claims(c.value);
    ASSERT_FALSE(claims.ok()) << c.text;
    EXPECT_EQ(claims.error().status, 401);
    EXPECT_EQ(claims.error().message, c.text) << (c.value ? *c.value : "(none)");
  }
}

class TokenCheck : public ::testing::Test {
 protected:
  kvtest::TempDir dir;
  kvtest::Server server{dir.path()};
  std::string id = kvtest::add_user(dir.path(), "siti", "kasir123", "kasir");
  std::string token = kvtest::login(server, "siti", "kasir123");

  // Sends the header value exactly as given, or no header at all for nullopt, so a test can also
  // vary the scheme and the spacing.
  kvtest::Response me(const std::optional<std::string>& authorization) {
    kvtest::Server::Headers headers;
    if (authorization) headers.emplace_back("Authorization", *authorization);
    return server.request("GET", "/auth/me", "", headers);
  }
};

TEST_F(TokenCheck, AuthorizationHeaderCases) {
  std::int64_t now = kv::auth::unix_now();
  struct Case {
    std::optional<std::string> header;
    int status;
    std::string body;
  };
  // The scheme is matched by case, and a second space already belongs to the token. The forged
  // tokens lie on both sides of the 60-second leeway: 120 seconds past expiry is refused, 30 is
  // accepted, with about 30 seconds to spare for a slow run. The token with the other secret names
  // a real user and a late exp, so only its signature can fail.
  const Case cases[] = {
      {std::nullopt, 401, "Missing token"},
      {"Bearer\x7f" + token, 401, "Missing token"},
      {"Bearer", 401, "Invalid token format"},
      {"bearer " + token, 401, "Invalid token format"},
      {"Token " + token, 401, "Invalid token format"},
      {"Bearer  " + token, 401, "Invalid token"},
      {"Bearer " + kvtest::forge_token(id, "siti", "kasir", now - 120), 401, "Invalid token"},
      {"Bearer " + encode_token(kHeader, kv::auth::claims_json({id, "siti", "kasir", 4102444800}),
                                "not-the-server-secret"),
       401, "Invalid token"},
      {"Bearer " + kvtest::forge_token(id, "siti", "kasir", now - 30), 200, ""},
      {"Bearer " + token, 200, ""},
  };
  for (const auto& c : cases) {
    auto res = me(c.header);
    EXPECT_EQ(res.status, c.status) << (c.header ? *c.header : "(none)");
    if (c.status == 401) {
      EXPECT_EQ(res.body, c.body) << (c.header ? *c.header : "(none)");
      EXPECT_EQ(res.content_type().rfind("text/plain", 0), 0u);
    }
  }
}

// A token stands for its user only while the row exists and is active, and carries the role
// the row has now.
TEST_F(TokenCheck, UserRowDecidesOnEveryRoute) {
  std::string owner_id = kvtest::add_user(dir.path(), "bos", "owner123", "owner");
  std::string owner = kvtest::login(server, "bos", "owner123");
  const std::string matrix = R"({"permissions":{}})";
  ASSERT_EQ(server.put("/role-permissions", matrix, owner).status, 200);

  // The token still says owner and worked a moment ago; only the row has changed. The 403
  // therefore shows that the role comes from the row and not from the claims.
  kvtest::exec_sql(dir.path(), "UPDATE users SET role = 'manager' WHERE id = '" + owner_id + "'");
  auto demoted = server.put("/role-permissions", matrix, owner);
  EXPECT_EQ(demoted.status, 403);
  EXPECT_EQ(demoted.body, "Akses ditolak");

  kvtest::exec_sql(dir.path(), "UPDATE users SET is_active = 0 WHERE id = '" + id + "'");
  const std::string change = R"({"current_password":"kasir123","new_password":"kasir456"})";
  // The change request carries the right current password, so the inactive account is the only
  // reason left to refuse it.
  for (const auto& res : {me("Bearer " + token), server.get("/role-permissions", token),
                          server.post("/auth/change-password", change, token)}) {
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, "Akun nonaktif");
  }

  kvtest::exec_sql(dir.path(), "DELETE FROM users WHERE id = '" + id + "'");
  for (const auto& res : {me("Bearer " + token), server.get("/role-permissions", token)}) {
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, "User tidak ditemukan");
  }
}

TEST(TokenSecret, TakenFromTheEnvironment) {
  kvtest::TempDir dir;
  // The variable is set only while the server is being constructed, so the secret has to be picked
  // up then and kept for the login below. Removing it at once keeps it from later tests in this
  // process.
  setenv("KELVARIND_JWT_SECRET", "toko-sendiri-rahasia", 1);
  kvtest::Server server(dir.path());
  unsetenv("KELVARIND_JWT_SECRET");
  std::string id = kvtest::add_user(dir.path(), "budi", "budi1234", "kasir");
  std::string token = kvtest::login(server, "budi", "budi1234");
  EXPECT_TRUE(kv::auth::verify_token(token, "toko-sendiri-rahasia", kv::auth::unix_now()).ok());
  EXPECT_EQ(server.get("/auth/me", token).status, 200);
  // forge_token() signs with kDefaultSecret. The id is that of a real, active user, so the refusal
  // can only come from the secret.
  auto foreign = server.get("/auth/me", kvtest::forge_token(id, "budi", "kasir", 4102444800));
  EXPECT_EQ(foreign.status, 401);
  EXPECT_EQ(foreign.body, "Invalid token");
}

}  // namespace
