// The bare writer the document benchmarks set their rate beside: the rows one document writes,
// recorded from the program's own work (SQLite's session extension on the connection that runs
// it), then written again into a copy of the same starting database by one connection through
// SQLite's C API, one transaction per document: prepared INSERT, UPDATE and DELETE statements by
// primary key, no reads, nothing else. Same file, schema and pragmas (WAL, synchronous FULL,
// foreign keys on, the writer's cache size), so the ratio is what the program costs beyond
// writing its rows.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/db/pool.hpp"

namespace kvbench {

using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;

// One row change: the statement's text and its values in binding order.
struct RowChange {
  std::string sql;
  std::vector<Cell> values;
};
using Document = std::vector<RowChange>;

inline Cell cell_of(sqlite3_value* v) {
  if (v == nullptr) return std::monostate{};
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                         static_cast<std::size_t>(sqlite3_value_bytes(v)));
    default:
      return std::monostate{};
  }
}

// Records the changes of each document written on `db`; take() ends one document. The
// recording copy is not kept through a crash (synchronous off): only its rows matter.
class ChangeRecorder {
 public:
  explicit ChangeRecorder(sqlite3* db) : db_(db) {
    sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    begin();
  }
  ~ChangeRecorder() {
    if (session_) sqlite3session_delete(session_);
  }
  ChangeRecorder(const ChangeRecorder&) = delete;

  Document take() {
    int size = 0;
    void* bytes = nullptr;
    if (sqlite3session_changeset(session_, &size, &bytes) != SQLITE_OK) fail("changeset");
    Document doc = parse(size, bytes);
    sqlite3_free(bytes);
    sqlite3session_delete(session_);
    begin();
    return doc;
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "bare writer: %s failed\n", what);
    std::exit(1);
  }

  void begin() {
    if (sqlite3session_create(db_, "main", &session_) != SQLITE_OK) fail("session");
    if (sqlite3session_attach(session_, nullptr) != SQLITE_OK) fail("attach");
  }

  const std::vector<std::string>& columns(const std::string& table) {
    auto& names = columns_[table];
    if (!names.empty()) return names;
    sqlite3_stmt* stmt = nullptr;
    std::string sql = "SELECT name FROM pragma_table_info(?)";
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return names;
  }

  Document parse(int size, void* bytes) {
    Document doc;
    sqlite3_changeset_iter* it = nullptr;
    if (sqlite3changeset_start(&it, size, bytes) != SQLITE_OK) fail("changeset read");
    while (sqlite3changeset_next(it) == SQLITE_ROW) {
      const char* table = nullptr;
      int ncol = 0, op = 0, indirect = 0;
      sqlite3changeset_op(it, &table, &ncol, &op, &indirect);
      unsigned char* pk = nullptr;
      sqlite3changeset_pk(it, &pk, nullptr);
      const auto& names = columns(table);
      RowChange change;
      std::string where;
      std::vector<Cell> keys;
      for (int c = 0; c < ncol; ++c) {
        if (!pk[c]) continue;
        sqlite3_value* old = nullptr;
        if (op != SQLITE_INSERT) sqlite3changeset_old(it, c, &old);
        where += (where.empty() ? "" : " AND ") + names[c] + " = ?";
        keys.push_back(cell_of(old));
      }
      if (op == SQLITE_INSERT) {
        std::string cols, marks;
        for (int c = 0; c < ncol; ++c) {
          sqlite3_value* v = nullptr;
          sqlite3changeset_new(it, c, &v);
          cols += (c ? ", " : "") + names[c];
          marks += c ? ", ?" : "?";
          change.values.push_back(cell_of(v));
        }
        change.sql = "INSERT INTO " + std::string(table) + " (" + cols + ") VALUES (" + marks + ")";
      } else if (op == SQLITE_UPDATE) {
        std::string sets;
        for (int c = 0; c < ncol; ++c) {
          sqlite3_value* v = nullptr;
          sqlite3changeset_new(it, c, &v);
          if (v == nullptr) continue;  // unchanged
          sets += (sets.empty() ? "" : ", ") + names[c] + " = ?";
          change.values.push_back(cell_of(v));
        }
        change.sql = "UPDATE " + std::string(table) + " SET " + sets + " WHERE " + where;
        change.values.insert(change.values.end(), keys.begin(), keys.end());
      } else {
        change.sql = "DELETE FROM " + std::string(table) + " WHERE " + where;
        change.values = keys;
      }
      doc.push_back(std::move(change));
    }
    sqlite3changeset_finalize(it);
    return doc;
  }

  sqlite3* db_;
  sqlite3_session* session_ = nullptr;
  std::map<std::string, std::vector<std::string>> columns_;
};

// One bare connection on `file` (a copy of the database the documents were recorded on, as it
// was before) that writes them again, one transaction each, in the order recorded.
class BareWriter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BareWriter(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      fail("open");
    }
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db_, std::string(kv::db::kWriterCachePragma).c_str(), nullptr, nullptr, nullptr);
  }
  ~BareWriter() {
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  BareWriter(const BareWriter&) = delete;

  // Writes docs[next..] until `seconds` have passed or none is left; the latency of each in
  // `us`. Answers the time taken.
  double write(const std::vector<Document>& docs, std::size_t& next, double seconds,
               std::vector<double>& us) {
    auto started = Clock::now();
    auto deadline = started + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(seconds));
    while (next < docs.size() && Clock::now() < deadline) {
      auto t = Clock::now();
      write_one(docs[next++]);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
  }

  // One document in a transaction of its own.
  void write_one(const Document& doc) {
    begin();
    write_rows(doc);
    commit();
  }

  // The parts of a transaction, for a writer that puts several documents in one.
  void begin() { exec("BEGIN IMMEDIATE"); }
  void commit() { exec("COMMIT"); }
  void write_rows(const Document& doc) {
    for (const RowChange& change : doc) {
      sqlite3_stmt* stmt = statement(change.sql);
      int i = 0;
      for (const Cell& cell : change.values) {
        ++i;
        if (const auto* n = std::get_if<std::int64_t>(&cell)) {
          sqlite3_bind_int64(stmt, i, *n);
        } else if (const auto* d = std::get_if<double>(&cell)) {
          sqlite3_bind_double(stmt, i, *d);
        } else if (const auto* s = std::get_if<std::string>(&cell)) {
          sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else {
          sqlite3_bind_null(stmt, i);
        }
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) fail(change.sql);
      sqlite3_reset(stmt);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bare writer: %s: %s\n", what.c_str(), sqlite3_errmsg(db_));
    std::exit(1);
  }

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }

  sqlite3_stmt* statement(const std::string& sql) {
    auto& stmt = prepared_[sql];
    if (stmt == nullptr && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                              &stmt, nullptr) != SQLITE_OK) {
      fail(sql);
    }
    return stmt;
  }

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared_;
};

// Writes the machine still holds for the disk (copies, the history, the recording) go out
// before the rounds, so that no round pays for them in its syncs.
inline void settle_disk() {
  ::sync();
}

// A database file copied while no connection has it open (no write-ahead log beside it).
inline void copy_database(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace kvbench
