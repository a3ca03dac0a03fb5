// Test support: logging in through the real server.
#pragma once

#include <string>

#include "support/server.hpp"

namespace kvtest {

// The first administrator of a fresh database.
inline const std::string kAdminUser = "admin";
inline const std::string kAdminPassword = "quxle947";

// POST /auth/login; fails the test and answers "" when the login is refused.
std::string login(const Server& server, const std::string& username = kAdminUser,
                  const std::string& password = kAdminPassword);

}  // namespace kvtest
