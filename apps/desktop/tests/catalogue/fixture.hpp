// Shared set-up of the product tests: one real server on a temporary data folder per test
// suite, an owner token, and direct reads of the database file to see what was written.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace kvtest {

class ProductsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Every test starts with no active product and no code held (the sample catalogue and the
  // earlier tests' products are put aside).
  void SetUp() override;

  static const Server& server() { return *server_; }
  static const std::string& token() { return token_; }

  // A connection to the server's database file.
  static kv::db::Connection& db();
  static std::int64_t count(const std::string& sql, const std::string& arg = "");
  // The first column of the first row as text (empty when NULL or no row).
  static std::string text(const std::string& sql, const std::string& arg);
  static void exec(const std::string& sql);

  // POST /products with the body; fails the test unless 200; answers the id.
  static std::string create(const std::string& body);
  // The product object of GET /products?search=<name> with that exact name.
  static kv::json::Value listed(const std::string& name);
  // A token for a new user of that role.
  static std::string login_role(const std::string& role);
  // A sale line naming the unit (and its product), as a document would leave it.
  static void add_sale_line(const std::string& product_id, const std::string& unit_id);

 private:
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<Server> server_;
  static std::unique_ptr<kv::db::Connection> db_;
  static std::string token_;
};

}  // namespace kvtest
