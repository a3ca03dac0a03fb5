#include "core/db/transaction.hpp"

#include <chrono>

namespace kv::db {

namespace {

// A batch ends at this many documents or this age even while writers wait, so that a steady
// queue still gets its answers.
constexpr int kBatchDocuments = 16;
constexpr auto kBatchAge = std::chrono::milliseconds(10);

constexpr const char* kDocumentSavepoint = "SAVEPOINT kv_document";
constexpr const char* kReleaseDocument = "RELEASE kv_document";
constexpr const char* kUndoDocument = "ROLLBACK TO kv_document";

// The slot whose writer holds an open batch. Only the holder of the write turn reads or changes
// it (the turn's hand-over orders those).
WriterSlot* g_open = nullptr;

// Ends the open batch: one COMMIT (a ROLLBACK when none of its documents was kept or it was
// lost), then every document waiting on it hears how it went. Turn holder only.
void end_open_batch() {
  WriterSlot* slot = g_open;
  if (slot == nullptr) return;
  g_open = nullptr;
  std::shared_ptr<Batch> batch = std::move(slot->batch);
  Connection& writer = *slot->conn;
  std::optional<Error> outcome = batch->failed;
  if (batch->documents == 0 || outcome) {
    if (writer.in_transaction()) (void)writer.exec("ROLLBACK");
  } else if (auto done = writer.exec("COMMIT"); !done) {
    outcome = std::move(done).error();
    if (writer.in_transaction()) (void)writer.exec("ROLLBACK");
  }
  {
    std::lock_guard lock(batch->mutex);
    batch->done = true;
    batch->outcome = std::move(outcome);
  }
  batch->done_cv.notify_all();
}

bool batch_full(const Batch& batch) {
  return batch.documents >= kBatchDocuments ||
         std::chrono::steady_clock::now() - batch.started >= kBatchAge;
}

Status outcome_of(Batch& batch) {
  std::unique_lock lock(batch.mutex);
  batch.done_cv.wait(lock, [&] { return batch.done; });
  if (batch.outcome) return *batch.outcome;
  return Ok{};
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, ForeignKeys keys) {
  auto turn = std::make_unique<WriteTurn>();
  Transaction tx(conn, std::move(turn));
  WriterSlot* slot = conn.writer_slot();
  const bool own_writer = slot != nullptr && conn.lent() == nullptr;
  const bool batched = own_writer && keys == ForeignKeys::on;
  // Another pool's batch, or one this transaction cannot join, holds the file's write lock.
  if (g_open != nullptr && (!batched || g_open != slot)) end_open_batch();
  if (own_writer) {
    auto writer = slot->writer();
    if (!writer) return std::move(writer).error();
    conn.lend_to(*writer);
    tx.lent_ = true;
  }
  if (batched) {
    if (!slot->batch) {
      KV_TRY(conn.exec("BEGIN IMMEDIATE"));
      slot->batch = std::make_shared<Batch>();
      g_open = slot;
    }
    KV_TRY(conn.exec(kDocumentSavepoint));
    tx.batch_ = slot->batch;
    tx.open_ = true;
    return tx;
  }
  if (keys == ForeignKeys::off) {
    KV_TRY(conn.exec("PRAGMA foreign_keys = OFF"));
    tx.keys_off_ = true;
  }
  KV_TRY(conn.exec("BEGIN IMMEDIATE"));
  tx.open_ = true;
  return tx;
}

Transaction::~Transaction() {
  if (open_ && batch_) {
    // An error SQLite answers by rolling back the whole transaction takes the batch with it.
    if (!conn_->in_transaction() || !conn_->exec(kUndoDocument) || !conn_->exec(kReleaseDocument)) {
      batch_->failed = conn_->last_error();
    }
  } else if (open_) {
    (void)conn_->exec("ROLLBACK");
  }
  open_ = false;
  finish();
}

Status Transaction::commit() {
  if (!batch_) {
    KV_TRY(conn_->exec("COMMIT"));
    open_ = false;
    // A statement of the writer still held by the caller keeps the writer, and the turn with
    // it, until the transaction object ends; otherwise the next writer may go at once.
    if (!lent_ || conn_->lent()->statements_out() == 0) finish();
    return Ok{};
  }
  KV_TRY(conn_->exec(kReleaseDocument));
  open_ = false;
  ++batch_->documents;
  std::shared_ptr<Batch> batch = batch_;
  // Such a statement held here: the batch is committed now, the turn kept as above.
  if (conn_->lent()->statements_out() != 0) {
    end_open_batch();
  } else {
    finish();
  }
  return outcome_of(*batch);
}

// Gives the writer back and passes the turn on; the open batch ends here unless a writer in
// line can still add to it.
void Transaction::finish() {
  if (!turn_) return;
  if (keys_off_) (void)conn_->exec("PRAGMA foreign_keys = ON");
  keys_off_ = false;
  if (lent_) conn_->lend_to(nullptr);
  lent_ = false;
  if (g_open != nullptr && (!WriteTurn::others_waiting() || batch_full(*g_open->batch))) {
    end_open_batch();
  }
  batch_.reset();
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
