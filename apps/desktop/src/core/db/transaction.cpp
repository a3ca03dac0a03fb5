#include "core/db/transaction.hpp"

namespace kv::db {

Result<Transaction> Transaction::begin(Connection& conn) {
  auto started = conn.exec("BEGIN IMMEDIATE");
  if (!started) return std::move(started).error();
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (open_) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  auto done = conn_->exec("COMMIT");
  if (!done) return done;
  open_ = false;
  return Ok{};
}

// Both ends go through the statement cache: a report opens one per request.
Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
  auto started = conn.execute("BEGIN");
  if (!started) return std::move(started).error();
  return ReadTransaction(conn);
}

// A read transaction has nothing to keep: ending it by rollback also clears a connection that
// a failed statement left inside it.
ReadTransaction::~ReadTransaction() {
  if (open_) (void)conn_->execute("ROLLBACK");
}

}  // namespace kv::db
