// The check that an archive's database is a shop of this program, made on a scratch copy
// before anything live is touched.
#include <sqlite3.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/backup/archive.hpp"
#include "core/db/migrations.hpp"
#include "core/db/schema.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

namespace {

// The explicit length keeps the zero byte that ends SQLite's 16-byte header; a view made from the
// literal alone would stop at 15 characters.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// Closes the connection on each way out of a function. SQLite usually hands back a handle even
// when opening fails, so that case is closed here too.
struct SqliteHandle {
  sqlite3* db = nullptr;
  ~SqliteHandle() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

// Runs a statement that may carry one bound text and gives each row's text columns.
bool rows(sqlite3* db, const char* sql, const std::string* param,
          std::vector<std::vector<std::string>>& out, std::string& error) {
  // Rows are appended to `out`, which is not cleared first, so callers pass a fresh vector. On
  // failure `error` is set and the rows read so far stay in `out`.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  if (param != nullptr) {
    sqlite3_bind_text(stmt, 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string>& row = out.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      // A NULL column becomes an empty string, so callers cannot tell the two apart.
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  // The message is taken before the statement is finalized, while it still belongs to the failed
  // step.
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

// The text of PRAGMA quick_check: "ok" for a sound database.
std::string quick_check(sqlite3* db) {
  std::vector<std::vector<std::string>> found;
  std::string error;
  // A statement that fails gives its error text as the answer, so the caller's one comparison with
  // "ok" covers both a failed check and a reported defect.
  if (!rows(db, "PRAGMA quick_check", nullptr, found, error)) return error;
  std::string answer;
  for (const auto& row : found) {
    if (!answer.empty()) answer += "; ";
    answer += row.empty() ? "" : row[0];
  }
  return answer;
}

struct ReferenceSchema {
  // Base tables with the columns that every database must have (those that the migrations add
  // are left out: an older database gets them at its next start).
  std::map<std::string, std::vector<std::string>> tables;
  // Triggers, views and virtual tables that this program creates, by name, with their SQL.
  std::map<std::string, std::string> extras;
};

// Words of an "ALTER TABLE t ADD COLUMN c ..." statement: the table and the column.
bool added_column(std::string_view sql, std::string& table, std::string& column) {
  // Six words are enough: "ALTER TABLE t ADD COLUMN c TEXT" gives t and c, and the type is not
  // read. Keywords must be in capitals and COLUMN must be written out, or the statement counts as
  // adding nothing.
  std::vector<std::string> words;
  std::size_t at = 0;
  while (words.size() < 6 && at < sql.size()) {
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    std::size_t end = at;
    while (end < sql.size() && !std::isspace(static_cast<unsigned char>(sql[end]))) ++end;
    if (end > at) words.emplace_back(sql.substr(at, end - at));
    at = end;
  }
  if (words.size() < 6 || words[0] != "ALTER" || words[1] != "TABLE" || words[3] != "ADD" ||
      words[4] != "COLUMN") {
    return false;
  }
  table = words[2];
  column = words[5];
  return true;
}

// Built once from the program's own scripts on a database in memory.
const ReferenceSchema& reference_schema() {
  // The initialiser of a local static runs once, even when several threads arrive together; later
  // calls share the same result.
  static const ReferenceSchema schema = [] {
    ReferenceSchema out;
    SqliteHandle handle;
    sqlite3_open(":memory:", &handle.db);
    const std::string base(db::kBaseSchemaScript);
    sqlite3_exec(handle.db, base.c_str(), nullptr, nullptr, nullptr);
    std::vector<std::vector<std::string>> tables;
    std::string error;
    rows(handle.db,
         "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
         nullptr, tables, error);
    std::set<std::pair<std::string, std::string>> added;
    for (std::string_view sql : db::migration_schema_sql()) {
      std::string table;
      std::string column;
      if (added_column(sql, table, column)) added.emplace(table, column);
    }
    for (const auto& row : tables) {
      std::vector<std::vector<std::string>> columns;
      rows(handle.db, "SELECT name FROM pragma_table_info(?)", &row[0], columns, error);
      std::vector<std::string>& kept = out.tables[row[0]];
      for (const auto& column : columns) {
        if (!added.contains({row[0], column[0]})) kept.push_back(column[0]);
      }
    }
    // The migrations run after the base tables were read, so tables they create are not demanded
    // of an older backup, while their triggers, views and virtual tables still join the known
    // extras below.
    for (std::string_view sql : db::migration_schema_sql()) {
      sqlite3_exec(handle.db, std::string(sql).c_str(), nullptr, nullptr, nullptr);
    }
    std::vector<std::vector<std::string>> extras;
    rows(handle.db,
         "SELECT name, sql FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
         "(type = 'table' AND sql LIKE 'CREATE VIRTUAL%')",
         nullptr, extras, error);
    for (const auto& row : extras) out.extras.emplace(row[0], row[1]);
    return out;
  }();
  return schema;
}

// Names at most five and counts the rest: seven names give the first five and then ", dan 2 lagi".
std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > kShown) out += ", dan " + std::to_string(names.size() - kShown) + " lagi";
  return out;
}

Status check_shop(sqlite3* db) {
  const std::string lead = "Backup tidak valid: kelvarind.db ";
  const ReferenceSchema& reference = reference_schema();
  std::string error;
  // Captures `error` by reference, so it reports the message left by the query that has just
  // failed.
  auto unsound = [&] {
    return bad_request(std::string(kUnsoundDatabaseText) + " (" + error + ")");
  };
  std::vector<std::vector<std::string>> extras;
  if (!rows(db,
            "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
            "(type = 'table' AND sql LIKE 'CREATE VIRTUAL%') ORDER BY name",
            nullptr, extras, error)) {
    return unsound();
  }
  std::vector<std::string> foreign;
  for (const auto& row : extras) {
    auto known = reference.extras.find(row[1]);
    // Name and SQL text must both match exactly: a known trigger name with another body counts as
    // foreign. A known object that the backup lacks is not reported.
    if (known != reference.extras.end() && known->second == row[2]) continue;
    const std::string kind = row[0] == "table" ? "tabel virtual" : row[0];
    foreign.push_back(kind + " " + row[1]);
  }
  if (!foreign.empty()) return bad_request(lead + "memuat objek asing: " + listed(foreign));

  std::vector<std::string> missing;
  for (const auto& [table, columns] : reference.tables) {
    std::vector<std::vector<std::string>> found;
    if (!rows(db, "SELECT name FROM pragma_table_info(?)", &table, found, error)) {
      return unsound();
    }
    if (found.empty()) {
      missing.push_back("tabel " + table);
      continue;
    }
    std::set<std::string> present;
    for (const auto& row : found) present.insert(row[0]);
    for (const std::string& column : columns) {
      // The comparison goes one way: further columns or ordinary tables in the backup are
      // accepted.
      if (!present.contains(column)) missing.push_back("kolom " + table + "." + column);
    }
  }
  if (!missing.empty()) {
    return bad_request(lead + "bukan database Kelvarind (tidak ada " + listed(missing) + ")");
  }

  std::vector<std::vector<std::string>> owners;
  // NULL needs its own test, because NULL <> 0 is not true in SQL and such an owner would not be
  // counted.
  if (!rows(db,
            "SELECT COUNT(*) FROM users WHERE role = 'owner' AND "
            "(is_active IS NULL OR is_active <> 0)",
            nullptr, owners, error)) {
    return unsound();
  }
  if (owners.empty() || owners[0].empty() || owners[0][0] == "0") {
    return bad_request(lead + "tidak memiliki akun owner yang aktif");
  }
  return Ok{};
}

}  // namespace

Status check_backup_database(const fs::path& file) {
  const std::string bad(kUnsoundDatabaseText);
  {
    // SQLite accepts an empty file as an empty database, so the header is read first; a file
    // shorter than 16 bytes fails the read. The block closes the stream before SQLite opens the
    // file.
    std::ifstream in(file, std::ios::binary);
    std::string head(kSqliteHeader.size(), '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size())) || head != kSqliteHeader) {
      return bad_request(bad);
    }
  }
  SqliteHandle handle;
  // Without the create flag a missing file is an error and no new database is made.
  if (sqlite3_open_v2(file.c_str(), &handle.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return bad_request(bad + " (" + sqlite3_errmsg(handle.db) + ")");
  }
  // The file is foreign until it passes: nothing in its schema may run code.
  sqlite3_db_config(handle.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(handle.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(handle.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  // The first statement on the connection, so the settings above already hold when the schema is
  // read. quick_check skips comparing index contents with their tables, which integrity_check
  // would do at more cost. The shop's queries follow only when the answer is exactly "ok".
  std::string answer = quick_check(handle.db);
  if (answer != "ok") return bad_request(bad + " (" + answer + ")");
  return check_shop(handle.db);
}

}  // namespace kv::backup
