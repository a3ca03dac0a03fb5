// bcrypt hashes: ours, other implementations' variants, and stored texts that are no bcrypt.
#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/auth/passwords.hpp"

namespace {

using kv::auth::hash_password;
using kv::auth::verify_password;

// A published test vector of the original bcrypt: "U*U" at cost 5.
const std::string kVectorTail = "05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

TEST(Passwords, VerifiesEveryBcryptVariant) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    std::string hash = prefix + kVectorTail;
    EXPECT_TRUE(verify_password("U*U", hash)) << prefix;
    EXPECT_FALSE(verify_password("U*V", hash)) << prefix;
    EXPECT_FALSE(verify_password("", hash)) << prefix;
  }
}

TEST(Passwords, HashesAtCost12WithAFreshSalt) {
  auto first = hash_password("rahasia toko");
  auto second = hash_password("rahasia toko");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->substr(0, 7), "$2b$12$");
  EXPECT_EQ(first->size(), 60u);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(verify_password("rahasia toko", *first));
  EXPECT_FALSE(verify_password("rahasia tokO", *first));
}

// A NUL would end the C string crypt() reads: "ab\0cd" must not pass for "ab".
TEST(Passwords, NulBytesNeverShortenAPassword) {
  auto hash = hash_password("ab");
  ASSERT_TRUE(hash.ok());
  EXPECT_FALSE(verify_password(std::string("ab\0cd", 5), *hash));
  EXPECT_FALSE(hash_password(std::string("ab\0cd", 5)).ok());
}

TEST(Passwords, UnreadableStoredTextsAreWrongPasswords) {
  // Another crypt scheme that crypt() itself would happily check.
  auto data = std::make_unique<crypt_data>();
  std::string sha512 = crypt_rn("U*U", "$6$garam", data.get(), sizeof *data);
  const std::string cases[] = {
      "",
      "U*U",
      sha512,
      "$2x$" + kVectorTail,
      "$2b$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
      "$2b$" + kVectorTail.substr(0, kVectorTail.size() - 1),
      "$2b$" + kVectorTail + "x",
      "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe!",
  };
  for (const auto& stored : cases) EXPECT_FALSE(verify_password("U*U", stored)) << stored;
}

}  // namespace
