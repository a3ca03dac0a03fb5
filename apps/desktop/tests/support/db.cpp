/*
 * Reaches a database file by two routes. Db runs SQL through the program's own connection class
 * and turns errors into test failures; query_file and doc_rows use the SQLite C API and report
 * trouble in their return value. The layout builders stack up: the base script creates the schema,
 * and the current layout runs the migrations on top of it.
 */
#include "support/db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/migrations.hpp"
#include "core/db/schema.hpp"
#include "core/util/uuid.hpp"

namespace kvtest {

Db::Db(const std::filesystem::path& file) {
  auto conn = kv::db::Connection::open(file.string());
  if (!conn) {
    ADD_FAILURE() << "cannot open " << file << ": " << conn.error().message;
    // conn_ stays null here, and the other members dereference it, so a Db is usable only after a
    // successful open.
    return;
  }
  conn_ = std::move(conn).value();
}

void Db::exec(const std::string& sql) {
  auto done = conn_->exec(sql);
  if (!done) ADD_FAILURE() << sql << ": " << done.error().message;
}

std::vector<Row> Db::rows(const std::string& sql) {
  std::vector<Row> out;
  auto stmt = conn_->prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().message;
    return out;
  }
  for (;;) {
    auto more = stmt->step();
    if (!more) {
      ADD_FAILURE() << sql << ": " << more.error().message;
      // Rows read before the failing step are still handed back.
      return out;
    }
    if (!*more) break;
    Row row;
    for (int c = 0; c < stmt->column_count(); ++c) row.push_back(stmt->col_opt_text(c));
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::string> Db::scalar(const std::string& sql) {
  auto all = rows(sql);
  if (all.empty() || all[0].empty()) return std::nullopt;
  return all[0][0];
}

std::int64_t Db::count(const std::string& table) {
  // -1 replaces a missing result, so a failed query does not look like an empty table.
  return std::stoll(scalar("SELECT COUNT(*) FROM " + table).value_or("-1"));
}

std::string query_file(const std::filesystem::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value = "<none>";
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text ? reinterpret_cast<const char*>(text) : "NULL";
    } else {
      // A query that yields no row ends here too, not only one that fails.
      value = std::string("<error: ") + sqlite3_errmsg(db) + ">";
    }
    sqlite3_finalize(stmt);
  }
  // SQLite may hand out a handle even when opening fails, so the close stands outside the branch;
  // closing null does nothing.
  sqlite3_close(db);
  return value;
}

int doc_rows(sqlite3* outside, int id) {
  sqlite3_stmt* stmt = nullptr;
  int rows = -1;
  if (sqlite3_prepare_v2(outside, "SELECT COUNT(*) FROM doc WHERE id = ?", -1, &stmt, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_int(stmt, 1, id);
    if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return rows;
}

void make_base_layout(const std::filesystem::path& data_dir, bool client) {
  std::filesystem::create_directories(data_dir);
  Db db = Db::in(data_dir);
  auto done = kv::db::run_base_script(db.conn());
  if (!done) ADD_FAILURE() << done.error().message;
  if (client) db.exec("UPDATE app_settings SET deploy_mode = 'client'");
}

void make_current_layout(const std::filesystem::path& data_dir, bool client) {
  make_base_layout(data_dir, client);
  auto pool = kv::db::Pool::open((data_dir / "kelvarind.db").string());
  // ASSERT_TRUE returns from the function on failure, which keeps the empty pool from being
  // dereferenced below.
  ASSERT_TRUE(pool) << pool.error().message;
  auto done = kv::db::run_migrations(**pool);
  if (!done) ADD_FAILURE() << done.error().message;
}

std::string stocked_goods(Db& db, const std::string& name) {
  const std::string id = kv::new_uuid();
  // The name is pasted into the SQL text, so it must not contain a single quote.
  db.exec(
      "INSERT INTO products (id, name, product_type, base_unit_name, price_sell, stock_base) "
      "VALUES ('" +
      id + "', '" + name + "', 'barang', 'pcs', 1500, 1000000)");
  // The layer's quantities equal stock_base, so this one layer accounts for the whole stock.
  db.exec(
      "INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, "
      "qty_remaining, created_at) VALUES ('" +
      kv::new_uuid() + "', '" + id +
      "', 'purchase', 900, 1000000, 1000000, '2024-01-01 08:00:00')");
  return id;
}

}  // namespace kvtest
