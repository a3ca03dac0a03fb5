// Test support: reading and shaping a shop database file directly, for fixtures of older
// layouts and for checking what start-up left behind.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"

struct sqlite3;

namespace kvtest {

using Row = std::vector<std::optional<std::string>>;

class Db {
 public:
  // Opens (creating when missing) the file; fails the test when it cannot.
  explicit Db(const std::filesystem::path& file);
  // "kelvarind.db" inside a data folder.
  static Db in(const std::filesystem::path& data_dir) { return Db(data_dir / "kelvarind.db"); }

  // Runs SQL text (several statements allowed); fails the test on error.
  void exec(const std::string& sql);
  // Every row of a query, each value as text (NULL as none).
  std::vector<Row> rows(const std::string& sql);
  // The first column of the first row; none when NULL or no row.
  std::optional<std::string> scalar(const std::string& sql);
  std::int64_t count(const std::string& table);

  kv::db::Connection& conn() { return *conn_; }

 private:
  std::unique_ptr<kv::db::Connection> conn_;
};

// The first column of the first row of one query on a database file opened read-only apart from
// everything else, as text ("NULL" for NULL); "<error: ...>" when it cannot be answered and
// "<none>" when the file does not open.
std::string query_file(const std::filesystem::path& db_file, const std::string& sql);

// The rows of `doc` with this id as `outside` (a connection apart from the program's) sees them;
// -1 when it cannot say.
int doc_rows(sqlite3* outside, int id);

// Goods named `name` at Rp 1.500 with a million pcs in stock in one layer, written into the file;
// its id.
std::string stocked_goods(Db& db, const std::string& name);

// A database file in `data_dir` with the base schema only, as an older version left it before
// any migration; the settings row in client mode when `client` (a start then binds nothing and
// ends once the database is ready).
void make_base_layout(const std::filesystem::path& data_dir, bool client = true);
// Base schema and migrations, without any seeding: the current layout with no rows.
void make_current_layout(const std::filesystem::path& data_dir, bool client = true);

}  // namespace kvtest
