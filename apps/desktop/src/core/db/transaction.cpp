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

<<<<<<< HEAD
// Both ends go through the statement cache: a report opens one per request.
Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
  auto started = conn.execute("BEGIN");
=======
Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
  auto started = conn.exec("BEGIN DEFERRED");
>>>>>>> main
  if (!started) return std::move(started).error();
  return ReadTransaction(conn);
}

<<<<<<< HEAD
// A read transaction has nothing to keep: ending it by rollback also clears a connection that
// a failed statement left inside it.
ReadTransaction::~ReadTransaction() {
  if (open_) (void)conn_->execute("ROLLBACK");
=======
ReadTransaction::~ReadTransaction() {
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
>>>>>>> main
}

}  // namespace kv::db
