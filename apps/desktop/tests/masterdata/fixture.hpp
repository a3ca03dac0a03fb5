// A real server on a fresh database with one user per role, and direct access to the
// database file for the rows other areas would write (products, sales, purchases).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "support/server.hpp"

namespace mdtest {

class MasterData : public ::testing::Test {
 protected:
  void SetUp() override;

  const kvtest::Server& server() const { return *server_; }
  // "owner", "manager", "kasir" or "pembelian"; logged in on first use.
  const std::string& token(const std::string& role) const;
  const std::string& user_id(const std::string& role) const { return user_ids_.at(role); }
  const std::string& owner() const { return token("owner"); }

  // Runs SQL text with no parameters on the database file; fails the test on an error.
  void sql(const std::string& text) const;
  std::int64_t count(const std::string& query) const;

  // POST that must succeed with {"id": ...}; answers the id.
  std::string create(const std::string& path, const std::string& body) const;
  // The list reply's element whose id is `id`, or null.
  kv::json::Value find_in_list(const std::string& path, const std::string& id) const;

 private:
  kvtest::TempDir dir_;
  std::optional<kvtest::Server> server_;
  mutable std::map<std::string, std::string> tokens_;
  std::map<std::string, std::string> user_ids_;
};

// The `key` member of every element of a JSON array reply, in order.
std::vector<std::string> column(const kvtest::Response& res, const std::string& key = "id");

// `text` as a JSON string literal.
std::string quoted(const std::string& text);

}  // namespace mdtest
