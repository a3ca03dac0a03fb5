#include "core/db/transaction.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/db/storage.hpp"

namespace kv::db {

namespace {

using Clock = std::chrono::steady_clock;

// A batch ends at this many documents (or its pool's batch age) even while writers wait, so
// that a steady queue still gets its answers.
constexpr int kBatchDocuments = 128;
// With no writer in line, the batch waits this long for a write request still in its reads.
constexpr auto kLinger = std::chrono::milliseconds(2);

constexpr const char* kDocumentSavepoint = "SAVEPOINT kv_document";
constexpr const char* kReleaseDocument = "RELEASE kv_document";
constexpr const char* kUndoDocument = "ROLLBACK TO kv_document";

// The slot whose writer holds an open batch. Only the holder of the write turn reads or changes
// it (the turn's hand-over orders those).
WriterSlot* g_open = nullptr;

// A batch that has ended, to be told its outcome.
struct Ended {
  std::shared_ptr<Batch> batch;
  std::optional<Error> outcome;
  void tell() {
    if (batch) batch->finish(std::move(outcome));
    batch.reset();
  }
};

// COMMIT on `conn`; `in_doubt` when it failed once its log sync began (Connection::failure).
Status commit_on(Connection& conn, bool& in_doubt) {
  auto done = conn.exec("COMMIT");
  in_doubt = !done && is_in_doubt(done.error());
  return done;
}

// Ends the open batch: one COMMIT (a ROLLBACK when none of its documents was kept, it was
// lost, or the database file was stopped meanwhile). Turn holder only; the caller tells the
// documents.
Ended end_open_batch() {
  WriterSlot* slot = g_open;
  if (slot == nullptr) return {};
  g_open = nullptr;
  Ended ended{std::move(slot->batch), std::nullopt};
  Connection& writer = *slot->conn;
  ended.outcome = ended.batch->failed;
  if (auto writable = writer.storage().writable(); !ended.outcome && !writable) {
    ended.outcome = std::move(writable).error();
  }
  if (ended.batch->documents == 0 || ended.outcome) {
    if (writer.in_transaction()) (void)writer.exec("ROLLBACK");
  } else if (auto done = commit_on(writer, ended.batch->in_doubt); !done) {
    ended.outcome = std::move(done).error();
    if (ended.batch->in_doubt) writer.storage().remember_in_doubt(std::move(ended.batch->marks));
    if (writer.in_transaction()) (void)writer.exec("ROLLBACK");
  }
  return ended;
}

// Whether the open batch ends now: it holds nothing, is full or old, or its writer has nobody
// more to take.
bool batch_ends(const Batch& batch) {
  if (batch.documents == 0 || batch.documents >= kBatchDocuments) return true;
  const auto now = Clock::now();
  if (now >= batch.last_call) return true;
  return !WriteTurn::more_to_take(std::min(batch.last_call, now + kLinger));
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, ForeignKeys keys) {
  // A request writes again only once what it wrote before is durable.
  KV_TRY(settle_request_commit());
  KV_TRY(conn.storage().writable());
  WriterSlot* slot = conn.writer_slot();
  const bool own_writer = slot != nullptr && conn.lent() == nullptr;
  const bool batched = own_writer && keys == ForeignKeys::on;
  const bool parked = batched && slot->pool->park(conn);
  Transaction tx(conn, std::make_unique<WriteTurn>());
  tx.parked_ = parked;
  // Another pool's batch, or one this transaction cannot join, holds the file's write lock.
  if (g_open != nullptr && (!batched || g_open != slot)) end_open_batch().tell();
  if (own_writer) {
    auto writer = slot->writer();
    if (!writer) return std::move(writer).error();
    conn.lend_to(*writer);
    tx.lent_ = true;
  }
  if (batched) {
    if (!slot->batch) {
      // The first document is alone in the batch until it ends: undoing it undoes the batch.
      KV_TRY(conn.exec("BEGIN IMMEDIATE"));
      slot->batch = std::make_shared<Batch>();
      slot->batch->last_call = Clock::now() + slot->batch_age;
      g_open = slot;
      tx.first_ = true;
    } else {
      KV_TRY(conn.exec(kDocumentSavepoint));
    }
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
  if (open_ && batch_ && !first_) {
    // An error SQLite answers by rolling back the whole transaction takes the batch with it.
    if (!conn_->in_transaction() || !conn_->exec(kUndoDocument) || !conn_->exec(kReleaseDocument)) {
      batch_->failed = conn_->last_error();
    }
  } else if (open_ && !batch_) {
    (void)conn_->exec("ROLLBACK");
  }
  // The first document undone leaves its batch empty: finish() rolls it back.
  open_ = false;
  finish();
}

Status Transaction::commit() {
  if (!batch_) {
    KV_TRY(conn_->storage().writable());
    bool in_doubt = false;
    if (auto done = commit_on(*conn_, in_doubt); !done) {
      if (!in_doubt) return done;
      conn_->storage().remember_in_doubt({mark_});
      return Error{503, std::string(in_doubt_words_)};
    }
    open_ = false;
    // A statement of the writer still held by the caller keeps the writer, and the turn with
    // it, until the transaction object ends; otherwise the next writer may go at once.
    if (!lent_ || conn_->lent()->statements_out() == 0) finish();
    return Ok{};
  }
  if (!first_) KV_TRY(conn_->exec(kReleaseDocument));
  open_ = false;
  ++batch_->documents;
  if (!mark_.empty()) batch_->marks.push_back(mark_);
  std::shared_ptr<Batch> batch = batch_;
  // Such a statement held here: the batch is committed now, the turn kept as above.
  if (conn_->lent()->statements_out() != 0) {
    end_open_batch().tell();
    return worded(batch->wait(), *batch, in_doubt_words_);
  }
  finish();
  // Holding no connection, a request leaves the wait to its answer.
  if (parked_ && !batch->done() && answer_after(batch, in_doubt_words_)) return Ok{};
  return worded(batch->wait(), *batch, in_doubt_words_);
}

// Gives the writer back and passes the turn on; the open batch ends here unless its writer
// has more to take. Its documents hear of it once the turn has passed on.
void Transaction::finish() {
  if (!turn_) return;
  if (keys_off_) (void)conn_->exec("PRAGMA foreign_keys = ON");
  keys_off_ = false;
  if (lent_) conn_->lend_to(nullptr);
  lent_ = false;
  Ended ended;
  if (g_open != nullptr && batch_ends(*g_open->batch)) ended = end_open_batch();
  batch_.reset();
  turn_.reset();
  ended.tell();
}

void stop_writing() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never given back: whoever waits for the turn now waits until the process ends.
    (void)new WriteTurn();
    end_open_batch().tell();
  });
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
