// A thin layer over the SQLite C API: connections with a per-connection statement cache,
// statements with typed binding and column access, and the error texts that reach callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/util/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::db {

// Texts of database failures as callers see them in 500 replies.
inline constexpr std::string_view kNoRowsText =
    "no rows returned by a query that expected to return at least one row";
inline constexpr std::string_view kPoolTimeoutText =
    "pool timed out while waiting for an open connection";

// "error returned from database: (code: N) message"
std::string engine_error_text(int extended_code, std::string_view message);

// Process-wide settings of the engine, before its first connection (later, it changes
// nothing): no memory statistics, which took one process-wide lock on every allocation that
// every request thread contended for.
void configure_engine();

class Connection;
class Storage;

// The pool's writer connection (pool.hpp).
struct WriterSlot;

// A prepared statement borrowed from the connection's cache; it is reset and its bindings
// cleared when the handle goes out of scope, so the next user finds it fresh.
class Statement {
 public:
  Statement() = default;
  // `busy` marks a cached statement as lent out; null for a one-off statement that is
  // finalized when the handle ends.
  Statement(Connection* conn, sqlite3_stmt* stmt, bool* busy)
      : conn_(conn), stmt_(stmt), busy_(busy) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding by 1-based position.
  void bind(int index, std::nullptr_t);
  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, double value);
  void bind(int index, std::int64_t value);
  void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  template <class T>
  void bind(int index, const std::optional<T>& value) {
    if (value) {
      bind(index, *value);
    } else {
      bind(index, nullptr);
    }
  }

  template <class... Args>
  void bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();

  int column_count() const;
  bool is_null(int col) const;
  // Stored as an INTEGER (not a TEXT or REAL that would convert to one).
  bool is_integer(int col) const;
  std::int64_t col_int(int col) const;
  double col_double(int col) const;
  std::string col_text(int col) const;
  // The text without a copy, valid until the next step, reset or read of the column as
  // another type; empty for NULL.
  std::string_view col_view(int col) const;
  std::optional<std::string> col_opt_text(int col) const;
  std::optional<double> col_opt_double(int col) const;
  std::optional<std::int64_t> col_opt_int(int col) const;
  std::string col_name(int col) const;

 private:
  void release();
  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* busy_ = nullptr;
};

class Connection {
 public:
  // Opens (creating when missing) the database file with foreign keys on and a 5 s busy wait,
  // on the file system layer `vfs` (the guarded layer when null, file_layer.hpp).
  static Result<std::unique_ptr<Connection>> open(const std::string& path,
                                                  const char* vfs = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A cached prepared statement for this SQL text.
  Result<Statement> prepare(std::string_view sql);

  template <class... Args>
  Result<Statement> query(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return stmt;
    stmt->bind_all(args...);
    return stmt;
  }

  // Runs one statement to completion; answers the number of rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = query(sql, args...);
    if (!stmt) return std::move(stmt).error();
    auto done = stmt->run();
    if (!done) return std::move(done).error();
    return changes();
  }

  // Runs a query that must yield a row and returns its first column; kNoRowsText otherwise.
  template <class... Args>
  Result<std::int64_t> query_int(std::string_view sql, const Args&... args) {
    auto stmt = query(sql, args...);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Error{500, std::string(kNoRowsText)};
    return stmt->col_int(0);
  }

  // Runs SQL text without parameters and without caching (schema statements, pragmas).
  Status exec(std::string_view sql);

  std::int64_t changes() const;
  bool in_transaction() const;
  // The statement's error; a failed read says so (read_failed), and once the database file is
  // stopped a disk error is the 503 of a refused write (storage.hpp).
  Error last_error() const;
  // The error of a statement that failed on this thread, which had begun `syncs` log syncs
  // before it (layer::log_syncs): one that failed with a disk (or memory) error once its
  // commit's log sync began is in doubt (storage.hpp), answered with kInDoubtText, and the file
  // stops.
  Error failure(unsigned long syncs) const;
  int last_error_code() const;
  sqlite3* raw() const;
  // What the disk has done to this connection's database file.
  Storage& storage() const { return *storage_; }

  // While a write transaction runs, everything asked of this connection goes to the pool's
  // writer (see Transaction); a connection outside a pool has none and writes itself.
  WriterSlot* writer_slot() const { return writer_slot_; }
  void set_writer_slot(WriterSlot* slot) { writer_slot_ = slot; }
  void lend_to(Connection* writer) { lent_ = writer; }
  Connection* lent() const { return lent_; }
  // Statements of this connection still held by callers.
  int statements_out() const { return statements_out_; }

  // A pooled connection hands its SQLite connection (with its statements) back to the pool
  // while its holder waits for the writer, and takes one again on its next use (Pool::park).
  bool has_handle() const { return db_ != nullptr; }
  // This connection's handle in a new connection object; this one is left without.
  std::unique_ptr<Connection> take_handle();
  // Both must have no statement out.
  static void swap_handles(Connection& a, Connection& b);
  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

 private:
  friend class Statement;
  Connection(sqlite3* db, Storage* storage) : db_(db), storage_(storage) {}
  // A pooled connection without a handle takes one, once the request's last commit is
  // durable (so a read after it sees it).
  Status ready();
  sqlite3* db_ = nullptr;
  Storage* storage_;
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
  WriterSlot* writer_slot_ = nullptr;
  Connection* lent_ = nullptr;
  int statements_out_ = 0;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  // Looked up by the SQL text as given, without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
};

}  // namespace kv::db
