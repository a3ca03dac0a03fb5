// A real server on a database without sample products, one user per role, and direct access
// to the database file for the rows other areas would write (products, layers, sales).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace stocktest {

// Creation times of an older and a newer layer.
inline constexpr const char* kOld = "2024-01-01 08:00:00";
inline constexpr const char* kNewer = "2024-01-02 08:00:00";

class Shop : public ::testing::Test {
 public:
  void SetUp() override;

  const kvtest::Server& server() const { return *server_; }
  // "owner", "manager", "kasir" or "pembelian"; logged in on first use.
  const std::string& token(const std::string& role) const;
  const std::string& user_id(const std::string& role) const { return user_ids_.at(role); }

  // Requests as the manager, who holds every permission of the stock and expense routes.
  kvtest::Response get(const std::string& path) const;
  kvtest::Response post(const std::string& path, const std::string& body) const;
  kvtest::Response put(const std::string& path, const std::string& body) const;
  kvtest::Response del(const std::string& path) const;
  // A request with a JSON body (when given) as `role`.
  kvtest::Response send(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& role) const;
  // A POST as the manager that must succeed with an `id`; answers it.
  std::string create(const std::string& path, const std::string& body) const;
  // The reply has that status and body; a decoder's text (it begins "Failed to") need only
  // begin the body.
  static void expect_answer(const kvtest::Response& res, int status, const std::string& text,
                            const std::string& what);
  // One case of a table of requests: who sends what and the answer expected.
  struct Expected {
    const char* role;   // "" sends no token
    std::string input;  // the body of a POST or PUT, the query string of a GET
    int status;
    std::string text;  // the whole body, or the start of a decoder's text
  };
  void expect_answers(const std::string& method, const std::string& path,
                      const std::vector<Expected>& cases) const;
  // GETs a page of a list as the manager and checks its item ids in order, `total`, `page` and
  // `limit`; answers the reply.
  kv::json::Value expect_page(const std::string& path, const std::vector<std::string>& ids,
                              std::int64_t total, std::int64_t page, std::int64_t limit) const;
  // `count` copies of `request` at once; their replies.
  static std::vector<kvtest::Response> in_parallel(
      int count, const std::function<kvtest::Response()>& request);
  // Exactly one reply is 200 and answered; every other one has `status` and `text`.
  static kvtest::Response one_succeeded(const std::vector<kvtest::Response>& replies, int status,
                                        const std::string& text);

  // SQL on the database file; fails the test on an error.
  void sql(const std::string& text);
  // Each row's columns as text joined by '|' (NULL as "<null>").
  std::vector<std::string> rows(const std::string& query);
  // The first row of `rows`, or "" when there is none.
  std::string one(const std::string& query);
  // Every row of every table, for "nothing changed" comparisons.
  std::vector<std::string> all_rows();
  // Every product's stock figure equals the sum of its layers.
  ::testing::AssertionResult stock_matches_layers();

  // A product; `stock` and `price_buy` are SQL literals ("NULL" allowed). A base unit row is
  // written when `unit` is given.
  void product(const std::string& id, const std::string& name, const std::string& stock,
               const std::string& price_buy = "NULL", const std::string& type = "barang",
               const std::optional<std::string>& unit = std::nullopt,
               const std::string& sku = "NULL");
  // A purchase layer holding `remaining` of `initial` (default: untouched).
  void layer(const std::string& id, const std::string& product_id, double unit_cost,
             double remaining, const std::string& created_at,
             std::optional<double> initial = std::nullopt);

  // The id of the fixed category of that name (the oldest row).
  std::string category_id(const std::string& name);

 private:
  kvtest::TempDir dir_;
  std::optional<kvtest::Server> server_;
  std::optional<kvtest::Db> db_;
  mutable std::map<std::string, std::string> tokens_;
  std::map<std::string, std::string> user_ids_;
};

// The reply's member `key` (which must exist).
const kv::json::Value& member(const kv::json::Value& value, const std::string& key);
// `text` as a JSON string literal.
std::string quoted(const std::string& text);
// `text` as an SQL string literal.
std::string sql_text(const std::string& text);

}  // namespace stocktest
