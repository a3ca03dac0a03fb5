// Users written straight into a server's database file, and tokens forged for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/auth/tokens.hpp"
#include "core/db/sqlite.hpp"
#include "support/server.hpp"

namespace kvtest {

inline const std::string kDefaultSecret = "velmora-qix-brandok-umpfel-zox-nutvagrisk";

// Opens <data_dir>/kelvarind.db beside the running server.
std::unique_ptr<kv::db::Connection> open_db(const std::filesystem::path& data_dir);

// Inserts a user with a bcrypt hash of `password` (hashes are cached per password); answers
// the new id.
std::string add_user(const std::filesystem::path& data_dir, const std::string& username,
                     const std::string& password, const std::string& role, bool active = true);

// Runs one statement on the database file; fails the test on error.
void exec_sql(const std::filesystem::path& data_dir, const std::string& sql);

// A token for these claims under the default secret.
std::string forge_token(const std::string& sub, const std::string& username,
                        const std::string& role, std::int64_t exp);

}  // namespace kvtest
