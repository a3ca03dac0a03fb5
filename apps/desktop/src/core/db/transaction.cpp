#include "core/db/transaction.hpp"

namespace kv::db {

Result<Transaction> Transaction::begin(Connection& conn) {
  auto turn = std::make_unique<WriteTurn>();
  auto started = conn.exec("BEGIN IMMEDIATE");
  if (!started) return std::move(started).error();
  return Transaction(conn, std::move(turn));
}

Transaction::~Transaction() {
  if (open_) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  auto done = conn_->exec("COMMIT");
  if (!done) return done;
  open_ = false;
  turn_.reset();
  return Ok{};
}

Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
  auto started = conn.exec("BEGIN DEFERRED");
  if (!started) return std::move(started).error();
  return ReadTransaction(conn);
}

ReadTransaction::~ReadTransaction() {
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

}  // namespace kv::db
