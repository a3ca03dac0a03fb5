// Shared set-up of the backup tests: a real server on a fresh data folder per test with one
// user per role, direct access to its database file, archive reading, and a shop fixture
// written in SQL for the rows that documents of other areas leave behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "support/db.hpp"
#include "support/server.hpp"
#include "support/zip.hpp"

namespace bktest {

namespace fs = std::filesystem;

inline constexpr const char* kPassword = "rahasia-uji-1";

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // How SetUp starts the server.
  virtual kvtest::RunOptions server_options() const { return {}; }

  const kvtest::Server& server() const { return *server_; }
  const fs::path& data_dir() const { return dir_.path(); }
  // "owner", "manager", "kasir" or "pembelian"; logged in on first use.
  const std::string& token(const std::string& role = "owner");
  const std::string& user_id(const std::string& role = "owner") const { return user_ids_.at(role); }
  // A connection to the server's database file, opened on first use.
  kvtest::Db& db();
  void stop();
  void restart(const kvtest::RunOptions& options = {});

  // GET /database/backup as the owner, answered 200; the archive's bytes.
  std::string fetch_archive();
  // The archive of a GET /database/backup reply.
  static std::string archive_of(const kvtest::Response& res);

  // Names in the data folder that start with one of `stems` (scratch files of a backup or an
  // upload).
  std::vector<std::string> names_starting(std::initializer_list<std::string_view> stems) const;
  // Waits for `done` with a generous bound; false when it never came.
  static bool wait_for(const std::function<bool()>& done,
                       std::chrono::seconds bound = std::chrono::seconds(120));

 private:
  kvtest::TempDir dir_;
  std::unique_ptr<kvtest::Server> server_;
  std::unique_ptr<kvtest::Db> db_;
  std::map<std::string, std::string> tokens_;
  std::map<std::string, std::string> user_ids_;
};

// `text` follows `shape`, where '#' stands for any digit and every other byte for itself.
bool has_shape(std::string_view text, std::string_view shape);
// An instant as the exports write it: UTC, a fraction of 3, 6 or 9 digits or none, "+00:00".
bool is_rfc3339_utc(std::string_view text);

// `text` as a JSON string literal.
std::string quoted(const std::string& text);
// {"data_base64": <base64 of bytes>}
std::string restore_body(const std::string& archive);

// Fixed ids of the shop that `add_busy_shop` writes.
namespace shop {
inline constexpr const char* kProduct = "p-sold";
inline constexpr const char* kUnitPcs = "u-pcs";
inline constexpr const char* kUnitDus = "u-dus";
inline constexpr const char* kCategory = "c-minum";
inline constexpr const char* kCustomer = "cu-1";
inline constexpr const char* kSupplier = "su-1";
}  // namespace shop

// A shop that bought, sold, returned, corrected and spent: one row in every business table.
// The product "p-sold" holds 7 in stock, all of it in one open cost layer.
void add_busy_shop(kvtest::Db& db, const std::string& owner_id);

// Business tables that the reset empties.
const std::vector<std::string>& emptied_tables();

}  // namespace bktest
