/*
 * Helpers that set up users and tokens for the auth tests behind the server's back. The database
 * helpers each open their own connection to kelvarind.db in the data directory and drop it on
 * return, so they also work beside a running server. Errors are recorded as test failures, not
 * thrown.
 */
#include "users.hpp"

#include <gtest/gtest.h>

#include "core/util/uuid.hpp"
#include "support/auth.hpp"

namespace kvtest {

std::unique_ptr<kv::db::Connection> open_db(const std::filesystem::path& data_dir) {
  auto conn = kv::db::Connection::open((data_dir / "kelvarind.db").string());
  if (!conn) {
    ADD_FAILURE() << "open db: " << conn.error().message;
    return nullptr;
  }
  return std::move(*conn);
}

std::string add_user(const std::filesystem::path& data_dir, const std::string& username,
                     const std::string& password, const std::string& role, bool active) {
  auto conn = open_db(data_dir);
  if (!conn) return "";
  std::string id = kv::new_uuid();
  auto done = conn->execute(
      "INSERT INTO users (id, username, password_hash, name, role, is_active) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      id, username, password_hash(password), "Nama " + username, role, active ? 1 : 0);
  // The id is returned even when the insert fails; the recorded failure is the only sign of it.
  if (!done) ADD_FAILURE() << "add user: " << done.error().message;
  return id;
}

void exec_sql(const std::filesystem::path& data_dir, const std::string& sql) {
  auto conn = open_db(data_dir);
  if (!conn) return;
  auto done = conn->exec(sql);
  if (!done) ADD_FAILURE() << sql << ": " << done.error().message;
}

std::string forge_token(const std::string& sub, const std::string& username,
                        const std::string& role, std::int64_t exp) {
  // The cast is unchecked: a negative exp would become a huge one, a token far from expiry.
  kv::auth::Claims claims{sub, username, role, static_cast<std::uint64_t>(exp)};
  return kv::auth::encode_token(R"({"typ":"JWT","alg":"HS256"})", kv::auth::claims_json(claims),
                                kDefaultSecret);
}

}  // namespace kvtest
