// The bare side of a read route: the server's own work run in-process under SQLite's statement
// and row trace (the statements it runs, every row each answers, its answer), and the same
// statements prepared on a connection of their own and run again through the C API, every
// column of every row read. Two sides that answer the same rows give the same row text.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/reports/frame.hpp"

namespace kvbench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Every value of a statement's result, in order: each row's columns with their type, reals in
// full precision.
inline void append_value(std::string& out, sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      out += "N";
      break;
    case SQLITE_INTEGER:
      out += "I" + std::to_string(sqlite3_value_int64(value));
      break;
    case SQLITE_FLOAT: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "R%.17g", sqlite3_value_double(value));
      out += buf;
      break;
    }
    default:
      out += "T";
      out.append(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                 static_cast<std::size_t>(sqlite3_value_bytes(value)));
  }
  out += '\x1f';
}

// One row; `copy` reads copies of the values, so that reading them changes nothing that the
// statement's own reader then reads.
inline void append_row(std::string& out, sqlite3_stmt* stmt, bool copy = false) {
  for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
    sqlite3_value* value = sqlite3_column_value(stmt, c);
    if (!copy) {
      append_value(out, value);
      continue;
    }
    sqlite3_value* dup = sqlite3_value_dup(value);
    append_value(out, dup);
    sqlite3_value_free(dup);
  }
  out += '\x1e';
}

inline std::size_t row_count(const std::string& rows) {
  return static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\x1e'));
}

// The statements a piece of work ran, in order (their text, and their text with the values
// bound written in), every row each one answered, and the work's answer. The statements that
// open and end a transaction are left out: the bare side runs in one of its own.
struct TracedRun {
  std::vector<std::string> statements;
  std::vector<std::string> expanded;
  std::vector<std::string> rows;  // append_row text, one entry per statement run
  kv::json::Value answer;
};

using Work = std::function<kv::Result<kv::json::Value>(kv::db::Connection&)>;

inline bool transaction_statement(const char* sql) {
  for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK", "END", "SAVEPOINT", "RELEASE"}) {
    if (sqlite3_strnicmp(sql, word, static_cast<int>(std::string_view(word).size())) == 0) {
      return true;
    }
  }
  return false;
}

inline TracedRun trace_work(kv::db::Connection& conn, const Work& work) {
  TracedRun run;
  struct State {
    TracedRun* run;
    bool recording = false;
  } state{&run};
  auto on_trace = [](unsigned kind, void* self, void* p, void*) -> int {
    auto* s = static_cast<State*>(self);
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    if (kind == SQLITE_TRACE_STMT) {
      const char* text = sqlite3_sql(stmt);
      s->recording = text && !transaction_statement(text);
      if (!s->recording) return 0;
      s->run->statements.emplace_back(text);
      char* expanded = sqlite3_expanded_sql(stmt);
      s->run->expanded.emplace_back(expanded ? expanded : text);
      sqlite3_free(expanded);
      s->run->rows.emplace_back();
    } else if (kind == SQLITE_TRACE_ROW && s->recording) {
      append_row(s->run->rows.back(), stmt, /*copy=*/true);
    }
    return 0;
  };
  sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, on_trace, &state);
  auto answer = work(conn);
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
  if (!answer) die("in-process work: " + answer.error().message);
  run.answer = std::move(answer).value();
  return run;
}

// The binds of the report frame, by number; numbers a statement lacks are ignored.
inline void bind_report_params(sqlite3_stmt* stmt, const kv::reports::ReportParams& params) {
  auto text = [&](int i, const std::optional<std::string>& v) {
    if (v) {
      sqlite3_bind_text(stmt, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt, i);
    }
  };
  text(1, params.date_from);
  text(2, params.date_to);
  text(3, params.pattern);
  sqlite3_bind_int64(stmt, 4, params.paging.limit);
  sqlite3_bind_int64(stmt, 5, params.paging.offset);
  text(6, params.payment_method);
  text(7, params.today);
  sqlite3_bind_int64(stmt, 8, params.low_stock_only ? 1 : 0);
  text(9, params.first_day);
  text(10, params.last_day);
  text(11, params.from_utc);
  text(12, params.until_utc);
}

// Statements prepared once on a connection of their own, run in one read transaction with
// `bind`'s values (none: the text holds them), every column of every row read (or handed to
// `on_row`).
class BareStatements {
 public:
  using Bind = std::function<void(sqlite3_stmt*)>;
  using OnRow = std::function<void(std::size_t statement, sqlite3_stmt*)>;

  BareStatements(sqlite3* db, const std::vector<std::string>& sqls, Bind bind = {})
      : db_(db), bind_(std::move(bind)) {
    for (const auto& sql : sqls) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
          SQLITE_OK) {
        die(std::string("prepare: ") + sqlite3_errmsg(db) + "\n" + sql);
      }
      stmts_.push_back(stmt);
    }
  }
  ~BareStatements() {
    for (auto* stmt : stmts_) sqlite3_finalize(stmt);
  }
  BareStatements(const BareStatements&) = delete;

  // With `rows`, every statement's values as append_row writes them (untimed: for the check).
  void run(std::vector<std::string>* rows = nullptr, const OnRow& on_row = {}) {
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rows) rows->clear();
    for (std::size_t k = 0; k < stmts_.size(); ++k) {
      sqlite3_stmt* stmt = stmts_[k];
      if (bind_) bind_(stmt);
      if (rows) rows->emplace_back();
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows) append_row(rows->back(), stmt);
        if (on_row) {
          on_row(k, stmt);
        } else if (!rows) {
          read_all(stmt);
        }
      }
      if (rc != SQLITE_DONE) die(std::string("step: ") + sqlite3_errmsg(db_));
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  void read_all(sqlite3_stmt* stmt) {
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
        sink_ += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
      } else {
        sink_ += static_cast<std::size_t>(sqlite3_column_double(stmt, c) != 0);
      }
    }
  }

  sqlite3* db_;
  Bind bind_;
  std::vector<sqlite3_stmt*> stmts_;
  std::size_t sink_ = 0;
};

// The traced rows and the bare ones are the same, statement by statement; answers how many
// rows the statements read.
inline std::size_t check_same_rows(const std::string& what, const TracedRun& served,
                                   const std::vector<std::string>& bare_rows) {
  std::size_t read = 0;
  for (std::size_t k = 0; k < served.statements.size(); ++k) {
    if (bare_rows[k] != served.rows[k]) {
      die(what + ": the bare statement " + std::to_string(k + 1) + " answers " +
          std::to_string(row_count(bare_rows[k])) + " rows, not the server's " +
          std::to_string(row_count(served.rows[k])) + " (or other values)\n" +
          served.statements[k]);
    }
    read += row_count(bare_rows[k]);
  }
  return read;
}

// The reply's values: the body as a JSON value.
inline kv::json::Value reply_value(const std::string& body) {
  kv::json::ParseFault fault;
  auto doc = kv::json::parse(body, fault);
  if (!doc) die("reply is not JSON: " + kv::json::describe(body, fault));
  return kv::json::to_value(doc->root());
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The day `days` before the UTC date of today, "YYYY-MM-DD".
inline std::string days_ago(int days) {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
             std::chrono::days(days);
  std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace kvbench
