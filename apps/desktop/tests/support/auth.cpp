/*
 * Supplies tests with credentials in two separate ways: hashing a password inside the test
 * process, or posting it to a running server for a token. On failure both record a test failure
 * and return an empty string, so the calling test carries on.
 */
#include "support/auth.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/auth/passwords.hpp"

namespace kvtest {

std::string password_hash(const std::string& password) {
  static std::mutex mutex;
  static std::map<std::string, std::string> hashes;
  // Held during the hashing as well, so two threads asking for the same password cannot both
  // compute it.
  std::lock_guard lock(mutex);
  auto it = hashes.find(password);
  if (it != hashes.end()) return it->second;
  auto hash = kv::auth::hash_password(password);
  // A failed hash is not stored, so the next call tries again.
  if (!hash) {
    ADD_FAILURE() << "hash: " << hash.error().message;
    return "";
  }
  return hashes[password] = *hash;
}

std::string login(const Server& server, const std::string& username, const std::string& password) {
  std::string body = "{\"username\":";
  kv::json::append_quoted(body, username);
  body += ",\"password\":";
  kv::json::append_quoted(body, password);
  body += "}";
  auto res = server.post("/auth/login", body);
  if (res.status != 200) {
    ADD_FAILURE() << "login " << username << ": " << res.status << " " << res.body;
    return "";
  }
  auto reply = res.json();
  const auto* token = reply.find("token");
  if (!token || !token->is_string()) {
    ADD_FAILURE() << "login reply without token: " << res.body;
    return "";
  }
  return token->as_string();
}

}  // namespace kvtest
