// Login, the current user and the password change, through the real server.
#include <gtest/gtest.h>

#include "core/auth/tokens.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"
#include "users.hpp"

namespace {

// Tests the login, current-user and password-change routes over HTTP against a server with one
// known cashier. Where a state cannot be reached through those routes, such as an unreadable hash
// or a renamed user, the test edits the database directly while the server runs. Most password
// changes are then proved by logging in with the old and the new password. Refusals are compared
// by exact text, because which message comes back shows which check ran first.
const std::string kWrongLogin = "Username atau password salah";

// Values are quoted by the JSON helper and not pasted in, so an empty name or one with a trailing
// blank reaches the server exactly as given.
std::string login_body(const std::string& username, const std::string& password) {
  std::string body = "{\"username\":";
  kv::json::append_quoted(body, username);
  body += ",\"password\":";
  kv::json::append_quoted(body, password);
  return body + "}";
}

// Quoting matters here because some new passwords hold tabs, line breaks and multi-byte characters
// that must arrive as they are.
std::string change_body(const std::string& current, const std::string& fresh) {
  std::string body = "{\"current_password\":";
  kv::json::append_quoted(body, current);
  body += ",\"new_password\":";
  kv::json::append_quoted(body, fresh);
  return body + "}";
}

// Members are built in this order and destroyed in reverse: the directory exists before the server
// uses it and outlives it, and the user is added once the server is constructed. The string siti
// holds the new user's id.
class Account : public ::testing::Test {
 protected:
  kvtest::TempDir dir;
  kvtest::Server server{dir.path()};
  std::string siti = kvtest::add_user(dir.path(), "siti", "kasir123", "kasir");

  // Gives the whole response, so that refused logins can be examined too; kvtest::login is used
  // where a test just needs a token.
  kvtest::Response login(const std::string& username, const std::string& password) {
    return server.post("/auth/login", login_body(username, password));
  }
};

TEST_F(Account, LoginAnswersTokenAndUserFromTheRow) {
  auto res = login("siti", "kasir123");
  ASSERT_EQ(res.status, 200) << res.body;
  auto reply = res.json();
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply.as_object().size(), 2u);
  const auto* user = reply.find("user");
  ASSERT_TRUE(user);
  // The object is compared whole, so an extra field, such as a password hash, would fail as surely
  // as a wrong value.
  EXPECT_EQ(*user, kv::json::Value(kv::json::Object{{"id", siti},
                                                    {"is_active", true},
                                                    {"name", "Nama siti"},
                                                    {"role", "kasir"},
                                                    {"username", "siti"}}));
  // The token is verified and opened, to show that it names the same user as the object beside it.
  auto claims = kv::auth::verify_token(reply.find("token")->as_string());
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(claims->sub, siti);
  EXPECT_EQ(claims->username, "siti");
  EXPECT_EQ(claims->role, "kasir");
}

TEST_F(Account, FailedLoginsAreIndistinguishable) {
  kvtest::add_user(dir.path(), "rusak", "kasir123", "kasir");
  kvtest::exec_sql(dir.path(),
                   "UPDATE users SET password_hash = 'bukan-bcrypt' WHERE username = 'rusak'");
  // A plain wrong password for an existing user sets the answer that the others must match: an
  // unknown name, a name differing in case or by a trailing blank, a password differing in case,
  // an empty one, and a stored hash that is not bcrypt.
  auto reference = login("siti", "salah");
  EXPECT_EQ(reference.status, 401);
  EXPECT_EQ(reference.body, kWrongLogin);
  for (const auto& [username, password] :
       std::vector<std::pair<std::string, std::string>>{{"tidakada", "kasir123"},
                                                        {"Siti", "kasir123"},
                                                        {"siti ", "kasir123"},
                                                        {"siti", "Kasir123"},
                                                        {"siti", ""},
                                                        {"rusak", "kasir123"}}) {
    // A success between the failures keeps the failed-login throttle out of the way.
    ASSERT_EQ(login("siti", "kasir123").status, 200);
    auto res = login(username, password);
    EXPECT_EQ(res.status, reference.status) << username;
    EXPECT_EQ(res.body, reference.body) << username;
    EXPECT_EQ(res.content_type(), reference.content_type()) << username;
  }
}

TEST_F(Account, InactiveUserIsRefusedWhateverThePassword) {
  kvtest::add_user(dir.path(), "lama", "lama1234", "manager", false);
  // The right and the wrong password get the same answer, so the reply does not tell whether the
  // password matched.
  for (const char* password : {"lama1234", "salah"}) {
    auto res = login("lama", password);
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, "Akun nonaktif");
  }
}

TEST_F(Account, LoginBodyIsDecodedStrictly) {
  auto missing = server.post("/auth/login", R"({"username":"siti"})");
  EXPECT_EQ(missing.status, 422);
  auto wrong_type = server.post("/auth/login", R"({"username":"siti","password":12345678})");
  EXPECT_EQ(wrong_type.status, 422);
  // An array is accepted in place of the object, with its values taken in field order: username,
  // then password.
  auto as_array = server.post("/auth/login", R"(["siti","kasir123"])");
  EXPECT_EQ(as_array.status, 200);
}

TEST_F(Account, CurrentUserFollowsTheRow) {
  std::string token = kvtest::login(server, "siti", "kasir123");
  // The row changes after the token was issued, so the new name can only come from the database.
  kvtest::exec_sql(dir.path(), "UPDATE users SET name = 'Siti Aminah' WHERE username = 'siti'");
  auto res = server.get("/auth/me", token);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json().find("name")->as_string(), "Siti Aminah");
  EXPECT_EQ(res.json().find("is_active")->as_bool(), true);
}

TEST_F(Account, NewPasswordLengthIsCheckedFirstInCharacters) {
  std::string token = kvtest::login(server, "siti", "kasir123");
  struct Case {
    std::string current, fresh;
    int status;
    std::string body;
  };
  // The first row has both a wrong current password and a short new one, and the length message
  // wins. Five two-byte letters make 10 bytes but 5 characters and are refused; six are accepted.
  // The successful row must stay last, because it replaces the password the earlier rows give as
  // current.
  const Case cases[] = {
      {"salah", "   abc   ", 400, "Password baru minimal 6 karakter"},
      {"kasir123", "\t\n abcde\xe3\x80\x80", 400, "Password baru minimal 6 karakter"},
      {"kasir123", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 400,
       "Password baru minimal 6 karakter"},
      {"salah", "cukup-panjang", 400, "Password lama salah"},
      {"kasir123", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 200, R"({"success":true})"},
  };
  for (const auto& c : cases) {
    auto res = server.post("/auth/change-password", change_body(c.current, c.fresh), token);
    EXPECT_EQ(res.status, c.status) << c.fresh;
    EXPECT_EQ(res.body, c.body) << c.fresh;
  }
  EXPECT_EQ(login("siti", "kasir123").status, 401);
  EXPECT_EQ(login("siti", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9").status, 200);
}

TEST_F(Account, NewPasswordIsStoredUntrimmedAndOldTokensStay) {
  std::string token = kvtest::login(server, "siti", "kasir123");
  auto res = server.post("/auth/change-password", change_body("kasir123", " abcdef "), token);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(login("siti", "abcdef").status, 401);
  EXPECT_EQ(login("siti", "kasir123").status, 401);
  EXPECT_EQ(login("siti", " abcdef ").status, 200);
  // Changing the password does not end sessions: the token from before the change is still
  // accepted.
  EXPECT_EQ(server.get("/auth/me", token).status, 200);
}

TEST_F(Account, ChangePasswordChecksTokenThenBody) {
  // The body is not JSON either, so a 401 here shows that the token is checked before the body is
  // read.
  auto no_token = server.post("/auth/change-password", "not json");
  EXPECT_EQ(no_token.status, 401);
  EXPECT_EQ(no_token.body, "Missing token");
  std::string token = kvtest::login(server, "siti", "kasir123");
  EXPECT_EQ(
      server.post("/auth/change-password", R"({"current_password":"kasir123"})", token).status,
      422);
}

TEST_F(Account, UnreadableStoredHashIsAWrongCurrentPassword) {
  // The login must come before the hash is damaged, since no password would match afterwards.
  std::string token = kvtest::login(server, "siti", "kasir123");
  kvtest::exec_sql(dir.path(),
                   "UPDATE users SET password_hash = '$2b$12$pendek' WHERE username = 'siti'");
  // The damaged hash begins like bcrypt but is cut short. The new password is long enough to pass
  // the length check, so the request gets as far as comparing the current one.
  auto res = server.post("/auth/change-password", change_body("kasir123", "abcdefgh"), token);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Password lama salah");
}

}  // namespace
