// The bare part of a start: opening the database file through SQLite's C API and running every
// schema check the start runs (the pragmas of a pooled connection, the base script and each
// migration statement, an "already there" error dropped), nothing else.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/migrations.hpp"
#include "core/db/schema.hpp"

namespace kvbench {

// Seconds.
inline double bare_start(const std::filesystem::path& file) {
  auto t = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "bare open: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  std::string script(kv::db::kBaseSchemaScript);
  sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
  for (std::string_view step : kv::db::migration_schema_sql()) {
    std::string sql(step);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace kvbench
