/*
 * Deletes a record in one transaction, running the optional existence lookup and the usage counts
 * first, so that each refusal returns before the commit.
 */
#include "core/masterdata/plain_table.hpp"

#include <cstdint>

#include "core/db/transaction.hpp"

namespace kv::masterdata {

Result<bool> row_exists(db::Connection& conn, std::string_view sql, const std::string& id) {
  auto stmt = conn.query(sql, id);
  if (!stmt) return std::move(stmt).error();
  return stmt->step();
}

Status delete_unless_used(db::Connection& conn, const DeleteGuard& guard, const std::string& id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  // With exists_sql empty the lookup is skipped, and an unknown id goes on to the DELETE.
  if (!guard.exists_sql.empty()) {
    auto found = row_exists(conn, guard.exists_sql, id);
    if (!found) return std::move(found).error();
    if (!*found) return not_found(std::string(guard.missing_text));
  }
  std::int64_t uses = 0;
  for (std::string_view count_sql : guard.usage_counts) {
    auto count = conn.query_int(count_sql, id);
    if (!count) return std::move(count).error();
    // Counts of 2 and 1 give uses = 3; a sum above 0 refuses the delete.
    uses += *count;
  }
  if (uses > 0) return bad_request(std::string(guard.in_use_text));
  auto deleted = conn.execute(guard.delete_sql, id);
  if (!deleted) return std::move(deleted).error();
  return tx->commit();
}

}  // namespace kv::masterdata
