// The one transaction type: BEGIN IMMEDIATE, rolled back unless committed. Writers take the
// write lock up front, so concurrent writers never fail half-way with "database is locked";
// within the process they queue for it in arrival order (WriteTurn), held until the commit or
// rollback. So a thread must not begin a second write transaction while it holds one.
// On a pooled connection the transaction runs on the pool's one writer connection (WriterSlot):
// the connection passed in forwards everything to it until the turn passes on, so callers go on
// using the connection they hold. Meanwhile that connection's own SQLite connection is back in
// the pool (Pool::park): a document in line or writing holds none.
// Group commit: there a transaction is a document of a batch the writer keeps open (a
// savepoint, but for the batch's first document, which is alone in it until it ends). Its
// commit passes the turn straight on while another writer waits or is on its way; the last
// (or the one that fills the batch) commits the batch. Several tills share one sync, and none
// is answered before its document is durable: within a request the answer waits for the batch
// (RequestScope), elsewhere commit() does. A rollback undoes its own document only.
// A commit that fails once the log's sync began is in doubt (storage.hpp): each of its documents
// is answered 503 in its writer's words (kInDoubtText unless it chose its own), never as refused.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/db/storage.hpp"

#include "core/db/pool.hpp"
#include "core/db/write_turn.hpp"

namespace kv::db {

// Foreign keys are switched per connection and not within a transaction: a transaction that
// must run without them says so here, and they are on again when it ends.
enum class ForeignKeys { on, off };

class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, ForeignKeys keys = ForeignKeys::on);
  Transaction(Transaction&& other) noexcept
      : conn_(other.conn_),
        open_(other.open_),
        lent_(other.lent_),
        keys_off_(other.keys_off_),
        parked_(other.parked_),
        first_(other.first_),
        in_doubt_words_(other.in_doubt_words_),
        mark_(std::move(other.mark_)),
        batch_(std::move(other.batch_)),
        turn_(std::move(other.turn_)) {
    other.open_ = false;
    other.lent_ = false;
    other.keys_off_ = false;
  }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();
  // Should this document's commit end in doubt, its answer is 503 `words` (the area's own for
  // what it writes, a constant), and Storage::in_doubt(`mark`) says so for the rest of the
  // process. Before commit().
  void if_in_doubt(std::string_view words, std::string mark) {
    in_doubt_words_ = words;
    mark_ = std::move(mark);
  }
  Connection& conn() { return *conn_; }
  Connection* operator->() { return conn_; }

 private:
  Transaction(Connection& conn, std::unique_ptr<WriteTurn> turn)
      : conn_(&conn), turn_(std::move(turn)) {}
  // Gives the writer back and passes the turn on.
  void finish();
  Connection* conn_;
  bool open_ = false;
  bool lent_ = false;
  bool keys_off_ = false;
  bool parked_ = false;  // the caller's connection holds no handle while this runs
  bool first_ = false;   // the batch's first document: no savepoint of its own
  std::string_view in_doubt_words_ = kInDoubtText;
  std::string mark_;
  std::shared_ptr<Batch> batch_;  // set while this transaction is a document of a batch
  std::unique_ptr<WriteTurn> turn_;
};

// A read transaction: every query in it sees the one snapshot taken by its first read, and it
// holds no write lock. Ended (rolled back) with the handle.
class ReadTransaction {
 public:
  static Result<ReadTransaction> begin(Connection& conn);
  ReadTransaction(ReadTransaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ~ReadTransaction();

  Connection& conn() { return *conn_; }

 private:
  explicit ReadTransaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// For a clean stop: takes the write turn for the rest of the process, once the open batch is
// committed (so each of its documents is answered). No write transaction begins after it.
void stop_writing();

// Borrows a connection, runs `work(Connection&)` inside one transaction and commits when the
// work succeeds. `work` returns Status or Result<T>; its error is returned unchanged.
template <class Work>
auto in_transaction(Pool& pool, Work&& work) -> decltype(work(std::declval<Connection&>())) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  auto tx = Transaction::begin(conn->get());
  if (!tx) return std::move(tx).error();
  auto result = work(tx->conn());
  if (!result.ok()) return result;
  auto committed = tx->commit();
  if (!committed) return std::move(committed).error();
  return result;
}

}  // namespace kv::db
