// Test support: logging in through the real server.
#pragma once

#include <string>

#include "support/server.hpp"

namespace kvtest {

// The first administrator of a fresh database.
inline const std::string kAdminUser = "admin";
inline const std::string kAdminPassword = "quxle947";

// The bcrypt hash of a password, made once per password and process (bcrypt is slow on
// purpose); fails the test and answers "" when hashing fails.
std::string password_hash(const std::string& password);

// POST /auth/login; fails the test and answers "" when the login is refused.
std::string login(const Server& server, const std::string& username = kAdminUser,
                  const std::string& password = kAdminPassword);

}  // namespace kvtest
