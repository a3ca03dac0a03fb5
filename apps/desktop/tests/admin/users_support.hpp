// Users made through the owner's routes, for the admin tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/auth.hpp"
#include "support/server.hpp"

namespace kvtest {

inline const std::string kUserPassword = "rahasia1";

// POST /users; answers the new user's id ("" and a test failure when refused).
inline std::string create_user(const Server& server, const std::string& owner_token,
                               const std::string& username, const std::string& role,
                               const std::string& password = kUserPassword) {
  std::string body = R"({"username": ")" + username + R"(", "name": "User )" + username +
                     R"(", "role": ")" + role + R"(", "password": ")" + password + R"("})";
  auto res = server.post("/users", body, owner_token);
  if (res.status != 200) {
    ADD_FAILURE() << "create " << username << ": " << res.status << " " << res.body;
    return "";
  }
  return res.json().find("id")->as_string();
}

// Creates the user and answers a token of theirs.
inline std::string make_user(const Server& server, const std::string& owner_token,
                             const std::string& username, const std::string& role) {
  create_user(server, owner_token, username, role);
  return login(server, username, kUserPassword);
}

// The user object of that username in GET /users, or null.
inline kv::json::Value find_user(const Server& server, const std::string& owner_token,
                                 const std::string& username) {
  auto res = server.get("/users", owner_token);
  EXPECT_EQ(res.status, 200) << res.body;
  if (res.status != 200) return {};
  const auto list = res.json();
  for (const auto& user : list.as_array()) {
    if (user.find("username")->as_string() == username) return user;
  }
  return {};
}

}  // namespace kvtest
