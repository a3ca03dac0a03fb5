// A shop database file in a temporary folder, brought up to the full schema but not seeded,
// so a test can lay down rows before running the start-up seeding and repairs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db/migrations.hpp"
#include "core/db/pool.hpp"
#include "core/db/schema.hpp"
#include "support/server.hpp"

namespace kvtest {

class ShopDb {
 public:
  ShopDb() {
    auto pool = kv::db::Pool::open((dir_.path() / "kelvarind.db").string());
    if (!pool) throw std::runtime_error(pool.error().message);
    pool_ = *pool;
    {
      auto conn = pool_->acquire();
      if (!conn || !kv::db::run_base_script(conn->get())) throw std::runtime_error("base script");
    }
    if (!kv::db::run_migrations(*pool_)) throw std::runtime_error("migrations");
  }

  kv::db::Pool& pool() { return *pool_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs statements that must succeed; a test fixture error stops the test.
  template <class... Args>
  void exec(const std::string& sql, const Args&... args) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn) << conn.error().message;
    auto done = conn->get().execute(sql, args...);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // Foreign keys are per connection; the fixture rows of a test that does not care about
  // their parents are written without them.
  void exec_unchecked(const std::string& sql) {
    auto conn = pool_->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->get().exec("PRAGMA foreign_keys = OFF"));
    auto done = conn->get().exec(sql);
    ASSERT_TRUE(conn->get().exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // Each row's columns as text (NULL as "<null>"), one string per row.
  template <class... Args>
  std::vector<std::string> rows(const std::string& sql, const Args&... args) {
    std::vector<std::string> out;
    auto conn = pool_->acquire();
    EXPECT_TRUE(conn);
    if (!conn) return out;
    auto stmt = conn->get().query(sql, args...);
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message;
    if (!stmt) return out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error().message;
      if (!row || !*row) break;
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i) line += '|';
        line += stmt->col_opt_text(i).value_or("<null>");
      }
      out.push_back(line);
    }
    return out;
  }

  template <class... Args>
  std::string one(const std::string& sql, const Args&... args) {
    auto all = rows(sql, args...);
    EXPECT_EQ(all.size(), 1u) << sql;
    return all.empty() ? std::string() : all.front();
  }

  // Every row of every table, for "nothing changed" comparisons.
  std::vector<std::string> dump() {
    std::vector<std::string> out;
    for (const auto& table :
         rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      out.push_back("# " + table);
      for (auto& row : rows("SELECT * FROM \"" + table + "\" ORDER BY rowid")) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }

 private:
  TempDir dir_;
  kv::db::PoolPtr pool_;
};

}  // namespace kvtest
