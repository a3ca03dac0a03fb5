// The one shared handle to the shop database: at most 5 connections for reads, opened on
// demand, and one writer connection for every write transaction (WriterSlot).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/checkpointer.hpp"
#include "core/db/sqlite.hpp"

namespace kv::db {

class Pool;

// Documents written one after another on the writer and made durable by one COMMIT (see
// Transaction). Only the holder of the write turn changes `documents` or `failed`; the outcome
// is told once, when the batch ends, to every document's waiter and answer.
class Batch {
 public:
  int documents = 0;
  std::chrono::steady_clock::time_point last_call;  // it ends then even while writers wait
  std::optional<Error> failed;                      // the batch was lost before its commit
  std::vector<std::string> marks;  // its documents' marks (Transaction::if_in_doubt)
  bool in_doubt = false;           // its commit failed once its log's sync began (storage.hpp)

  // Ends the batch: its waiters wake and its callbacks run on this thread. Error: lost.
  void finish(std::optional<Error> outcome);
  bool done() const;
  // Blocks until the batch has ended; its outcome.
  Status wait();
  // Runs `then` with the outcome once the batch has ended (at once when it has).
  void when_done(std::function<void(const Status&)> then);

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::optional<Error> outcome_;
  std::vector<std::function<void(const Status&)>> then_;
};

// The writer's page cache: a batch's changed pages stay in it until the batch commits, and with
// SQLite's default of 2 MB a batch of many tills pushed out the pages each next document reads.
inline constexpr std::string_view kWriterCachePragma = "PRAGMA cache_size = -65536";

// The log keeps no more than this once it starts over (SQLite truncates it at the first commit
// after that): a burst that made it long leaves it long no more, while the usual log, copied at
// about 4 MB, is never cut and grown again.
inline constexpr std::string_view kLogSizeLimitPragma = "PRAGMA journal_size_limit = 16777216";

// The connection every write transaction of a pool runs on, opened on first use. It keeps its
// page cache from one transaction to the next: a change of writing connection empties the
// cache of every other one, so writes spread over the pool read their pages again each time.
// Only the holder of the write turn touches it. Its commits leave the checkpoints to the pool's
// checkpointer.
struct WriterSlot {
  WriterSlot(const std::string& file, Pool* owner, Checkpointer* copier,
             std::chrono::milliseconds age, bool syncs)
      : path(file), pool(owner), checkpointer(copier), batch_age(age), durable(syncs) {}
  // The writer, opened on the first call.
  Result<Connection*> writer();

  std::string path;
  Pool* pool;
  Checkpointer* checkpointer;
  std::unique_ptr<Connection> conn;
  std::shared_ptr<Batch> batch;  // open on the writer between turns; null when none
  std::chrono::milliseconds batch_age;
  bool durable;  // PoolOptions::durable
};

// A connection lent by the pool; it goes back on every path when the handle ends.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(Pool* pool, std::unique_ptr<Connection> conn)
      : pool_(pool), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  Connection& get() { return *conn_; }
  Pool* pool() const { return pool_; }

 private:
  void give_back();
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  // The checkpointer's thresholds, in log pages: SQLite's own start, and about 160 MB of 4 KB
  // pages, which only a steady stream of batches reaches.
  int checkpoint_wake_frames = 1000;
  int checkpoint_own_turn_frames = 40000;
  // A batch of documents ends at this age even while writers wait, so that a steady queue still
  // gets its answers.
  std::chrono::milliseconds batch_age{40};
  // False for a file being made whole before it takes its place (the first start's new shop),
  // which its maker syncs once, whole: no commit and no copy of its log syncs meanwhile.
  bool durable = true;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens one connection at once so that a file that cannot be opened fails here.
  static Result<std::shared_ptr<Pool>> open(const std::string& path, PoolOptions options = {});

  // Waits first come, first served for a free connection; kPoolTimeoutText after the timeout.
  Result<PooledConnection> acquire();

  // While its holder waits for the write turn and writes on the writer, a pooled connection
  // needs no SQLite connection of its own: its handle goes back to the pool (to the first in
  // line), and it takes one again on its next use (`restore`). False, and nothing moves, while
  // it is in a transaction of its own or a statement of it is out.
  bool park(Connection& conn);
  Status restore(Connection& conn);

  // The clean stop of the process: no write begins after it (stop_writing), the checkpoint
  // thread ends, and the log is copied back into the file and emptied (checkpoint_log_at_stop).
  // Reads go on meanwhile. For the exit only.
  Status close_for_exit();

  const std::string& path() const { return path_; }
  // Borrowers waiting now.
  std::size_t waiting();

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point idle_since;
  };
  // A borrower in line. A connection given back goes straight to the first one (or, when a
  // connection could not be opened, its slot does), and only that borrower is woken.
  struct Waiter {
    std::condition_variable woken;
    std::optional<Idle> handed;
    bool slot = false;
  };
  Pool(std::string path, PoolOptions options)
      : path_(std::move(path)),
        options_(options),
        checkpointer_(path_, options.checkpoint_wake_frames, options.checkpoint_own_turn_frames),
        writer_(path_, this, &checkpointer_, options.batch_age, options.durable) {}
  void put_back(std::unique_ptr<Connection> conn);
  Result<PooledConnection> lend(std::optional<Idle> reused);
  Result<std::unique_ptr<Connection>> open_connection();

  std::string path_;
  PoolOptions options_;
  std::mutex mutex_;
  std::vector<Idle> idle_;
  std::size_t open_count_ = 0;
  std::deque<Waiter*> waiting_;  // first come, first served
  Checkpointer checkpointer_;    // outlives the writer, which reports to it
  WriterSlot writer_;
};

using PoolPtr = std::shared_ptr<Pool>;

// One request, one wait for the pool: within a scope (the router opens one around each
// handler) the connection a caller check used is kept, and the request's next acquire from
// the same pool gets it instead of queueing again. Whatever is kept goes back when the scope
// ends. Outside a scope keep_for_request gives the connection straight back.
// A scope also carries the request's last commit while it is not yet durable: the answer
// waits for it (take_commit), not the thread; a write request (`writes`) is one the writer
// may wait a moment for before it ends a batch (WriteTurn::expect).
class RequestScope {
 public:
  explicit RequestScope(bool writes = false);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // The batch the answer must wait for, or null; the outermost scope's only.
  std::shared_ptr<Batch> take_commit();

 private:
  bool outer_active_;
};

void keep_for_request(PooledConnection conn);

// Within a request: its answer waits for `batch` (true); outside one, false (the caller waits).
// Should the batch end in doubt, the answer is 503 with `in_doubt_words`.
bool answer_after(std::shared_ptr<Batch> batch, std::string_view in_doubt_words);
// The request's database work goes on only once its last commit is durable: waits for it,
// and answers its error when it was lost. At once when there is none.
Status settle_request_commit();
// The outcome `status` of `batch`, with a commit in doubt answered in `in_doubt_words`.
Status worded(Status status, const Batch& batch, std::string_view in_doubt_words);

}  // namespace kv::db
