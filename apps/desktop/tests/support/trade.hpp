// Test support for the trade areas (purchases, sales, debts): the real server on a fresh data
// folder with the first owner logged in, users of the other roles on demand, and the fixture
// rows those areas read (suppliers, customers, products with units) written straight into the
// database file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace kvtest {

struct UnitSpec {
  std::string name;
  double factor = 1;
  bool is_base = false;
};

struct ProductRows {
  std::string id;
  std::vector<std::string> unit_ids;  // in the order given
};

class TradeTest : public ::testing::Test {
 protected:
  void SetUp() override;

 public:
  const Server& server() const { return *server_; }
  // Stops the server and starts it again on the same folder (the start-up repairs run), with
  // the owner logged in anew and the role users to log in again on first use.
  void restart_server();
  const std::string& owner() const { return owner_token_; }
  // A user of `role` ("manager", "kasir", "pembelian"), made and logged in on first use.
  const std::string& token(const std::string& role);
  std::string owner_id();
  Db& db() { return *db_; }

  std::string supplier(const std::string& name);
  std::string customer(const std::string& name);
  // A product without stock; units default to one base unit "pcs".
  ProductRows product(const std::string& name,
                      const std::vector<UnitSpec>& units = {{"pcs", 1, true}},
                      const std::string& type = "barang");

  // The first column of the first row ("" for NULL or no row), and COUNT-style numbers.
  std::string text(const std::string& sql);
  double number(const std::string& sql);
  // Every row, columns joined by '|' (NULL as "<null>").
  std::vector<std::string> lines(const std::string& sql);

  // JSON bodies that must succeed (200); the reply's JSON.
  kv::json::Value ok_post(const std::string& path, const std::string& body);
  kv::json::Value ok_put(const std::string& path, const std::string& body);
  kv::json::Value ok_get(const std::string& path);

 private:
  TempDir dir_;
  std::optional<Server> server_;
  std::optional<Db> db_;
  std::string owner_token_;
  std::map<std::string, std::string> role_tokens_;
};

// `text` as a JSON string literal.
std::string quoted(const std::string& text);
// The string member `key` of a JSON object ("" when absent or not a string).
std::string str(const kv::json::Value& value, const std::string& key);
// The number member `key` (NaN when absent or not a number).
double num(const kv::json::Value& value, const std::string& key);

}  // namespace kvtest
