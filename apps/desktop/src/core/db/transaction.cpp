#include "core/db/transaction.hpp"

namespace kv::db {

namespace {

// The pool's writer; null for a connection outside a pool.
Result<Connection*> writer_for(Connection& conn) {
  WriterSlot* slot = conn.writer_slot();
  if (slot == nullptr) return static_cast<Connection*>(nullptr);
  return slot->writer();
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, ForeignKeys keys) {
  auto turn = std::make_unique<WriteTurn>();
  auto writer = writer_for(conn);
  if (!writer) return std::move(writer).error();
  Transaction tx(conn, std::move(turn));
  if (*writer != nullptr && conn.lent() == nullptr) {
    conn.lend_to(*writer);
    tx.lent_ = true;
  }
  if (keys == ForeignKeys::off) {
    KV_TRY(conn.exec("PRAGMA foreign_keys = OFF"));
    tx.keys_off_ = true;
  }
  auto started = conn.exec("BEGIN IMMEDIATE");
  if (!started) return std::move(started).error();
  tx.open_ = true;
  return tx;
}

Transaction::~Transaction() {
  if (open_) (void)conn_->exec("ROLLBACK");
  open_ = false;
  finish();
}

Status Transaction::commit() {
  auto done = conn_->exec("COMMIT");
  if (!done) return done;
  open_ = false;
  // A statement of the writer still held by the caller keeps the writer, and the turn with
  // it, until the transaction object ends; otherwise the next writer may go at once.
  if (!lent_ || conn_->lent()->statements_out() == 0) finish();
  return Ok{};
}

void Transaction::finish() {
  if (!turn_) return;
  if (keys_off_) (void)conn_->exec("PRAGMA foreign_keys = ON");
  keys_off_ = false;
  if (lent_) conn_->lend_to(nullptr);
  lent_ = false;
  turn_.reset();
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
