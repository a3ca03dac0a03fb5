// The first owner and the category "Umum" on a database without users.
#include <gtest/gtest.h>

#include "core/auth/config.hpp"
#include "core/auth/passwords.hpp"
#include "core/startup/seeding.hpp"
#include "support/shop_db.hpp"

namespace {

using kvtest::ShopDb;
using Rows = std::vector<std::string>;

// Seeding runs twice before anything is read. The row lists are compared whole, so a second
// administrator or a second "Umum" from the repeated run would fail the test.
TEST(FirstOwner, AnEmptyUserTableGetsTheAdministratorOnce) {
  ShopDb db;
  db.exec("UPDATE app_settings SET skip_sample_products = 1 WHERE id = 1");
  ASSERT_TRUE(kv::startup::seed_and_repair(db.pool()));
  ASSERT_TRUE(kv::startup::seed_and_repair(db.pool()));

  EXPECT_EQ(db.rows("SELECT username, name, role, is_active FROM users"),
            (Rows{"admin|Administrator|owner|1"}));
  // The stored value goes through verify_password, so the test does not depend on how a hash is
  // written.
  EXPECT_TRUE(kv::auth::verify_password(kv::auth::default_admin_password(),
                                        db.one("SELECT password_hash FROM users")));
  EXPECT_EQ(db.rows("SELECT name, for_type FROM categories"), (Rows{"Umum|both"}));
}

TEST(FirstOwner, AnyExistingUserKeepsTheAdministratorAway) {
  ShopDb db;
  db.exec("UPDATE app_settings SET skip_sample_products = 1 WHERE id = 1");
  // The user is inactive, yet still counts: what matters is whether the table has a row, not
  // whether anyone can sign in.
  db.exec(
      "INSERT INTO users (id, username, password_hash, name, role, is_active) "
      "VALUES ('u1', 'lama', 'x', 'Lama', 'owner', 0)");
  ASSERT_TRUE(kv::startup::seed_and_repair(db.pool()));
  EXPECT_EQ(db.rows("SELECT username FROM users"), (Rows{"lama"}));
  // The category belongs to the same step as the first owner, so it stays away too.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM categories"), "0");
}

}  // namespace
