// A real server on a fresh data folder with one user per role, a direct connection to its
// database file for the catalogue rows and layers a test needs, and the sale calls the tests
// share.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace salestest {

using kv::json::Value;
using kvtest::Response;

// `text` as a JSON string literal.
std::string jstr(const std::string& text);

// A REAL as SQLite writes it as text: 70000 reads "70000.0".
std::string real_text(double value);

// One cart line as JSON; options are spliced in as written ("\"unit_id\": \"u\"").
std::string line(const std::string& product_id, double qty, const std::string& extra = "");

class SalesTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const kvtest::Server& server() const { return *server_; }
  // "owner", "manager", "kasir" or "pembelian"; logged in on first use.
  const std::string& token(const std::string& role = "owner") const;
  const std::string& user_id(const std::string& role) const { return user_ids_.at(role); }
  kvtest::Db& db() { return *db_; }

  // Catalogue rows written straight into the file. A goods product starts with no stock.
  std::string product(const std::string& name, double price_sell,
                      const std::string& type = "barang");
  std::string unit(const std::string& product_id, const std::string& name, double factor,
                   std::optional<double> price_sell);
  void tier(const std::string& product_id, double min_qty, std::optional<double> max_qty,
            double price, const std::string& label, int sort_order);
  // A layer of `qty` at `cost` (oldest first by `at`), raising stock_base with it.
  std::string layer(const std::string& product_id, double qty, double cost,
                    const std::string& at = "2024-01-01 08:00:00");
  std::string customer(const std::string& name);
  void set_tax(double rate, int enabled);

  // POST /sales with `items` (a JSON array text) and the other members spliced in.
  Response sell(const std::string& items, const std::string& extra = "",
                const std::string& role = "owner");
  // A cash sale that must succeed; answers its id.
  std::string sold(const std::string& items, const std::string& extra = "");
  Value detail(const std::string& sale_id);

  // Parameterless SQL on the file.
  void sql(const std::string& text) { db_->exec(text); }
  std::string scalar(const std::string& query);
  double number(const std::string& query) { return std::stod(scalar(query)); }
  std::vector<std::string> rows(const std::string& query);
  // Every row of the tables a document writes, to show that a refusal changed nothing.
  std::vector<std::string> documents();
  ::testing::AssertionResult stock_consistent();

 private:
  kvtest::TempDir dir_;
  std::optional<kvtest::Server> server_;
  std::optional<kvtest::Db> db_;
  mutable std::map<std::string, std::string> tokens_;
  std::map<std::string, std::string> user_ids_;
};

}  // namespace salestest
