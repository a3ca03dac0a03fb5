// What the master-data tables share: a whole-table list read into a JSON array, and a
// deletion that is refused while other rows still name the record.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/json/value.hpp"

namespace kv::masterdata {

// Steps the statement to its end; every row becomes `row_json(stmt)`, in the order read.
template <class RowJson>
Result<json::Value> rows_to_array(Result<db::Statement> stmt, RowJson row_json) {
  if (!stmt) return std::move(stmt).error();
  json::Array out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    out.push_back(row_json(*stmt));
  }
  return json::Value(std::move(out));
}

// Whether `sql` ("SELECT id FROM t WHERE id = ?") finds a row.
Result<bool> row_exists(db::Connection& conn, std::string_view sql, const std::string& id);

struct DeleteGuard {
  // "SELECT id FROM t WHERE id = ?"; empty when deleting an unknown id is not an error.
  std::string_view exists_sql;
  std::string_view missing_text;
  // Each "SELECT COUNT(*) FROM other WHERE ref = ?"; all are counted before any is compared.
  std::vector<std::string_view> usage_counts;
  std::string_view in_use_text;
  std::string_view delete_sql;
};

// One transaction, so nothing can start naming the record between the counts and the
// delete: 404 `missing_text`, 400 `in_use_text`, or the row is gone.
Status delete_unless_used(db::Connection& conn, const DeleteGuard& guard, const std::string& id);

}  // namespace kv::masterdata
