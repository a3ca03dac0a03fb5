// The statements a report runs, as the engine saw them: every statement's text, captured by the
// connection's statement trace while a report's work runs in-process. The query-plan test and
// the report benchmark read the reports' own statements this way.
#pragma once

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/reports/frame.hpp"

namespace kvtest {

class StatementTrace {
 public:
  explicit StatementTrace(kv::db::Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTrace::on_trace, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }

 private:
  static int on_trace(unsigned, void* self, void* stmt, void*) {
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (text) static_cast<StatementTrace*>(self)->statements_.emplace_back(text);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> statements_;
};

// The statements of one run of a report's work, in order (the work's answer is dropped).
inline std::vector<std::string> report_statements(kv::db::Connection& conn,
                                                  kv::reports::ReportWork work,
                                                  const kv::reports::ReportParams& params) {
  StatementTrace trace(conn);
  (void)work(conn, params);
  return trace.statements();
}

}  // namespace kvtest
