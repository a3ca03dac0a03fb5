#include "core/db/pool.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/db/gathered_log.hpp"
#include "core/db/storage.hpp"
#include "core/db/transaction.hpp"
#include "core/db/write_turn.hpp"

namespace kv::db {

using Clock = std::chrono::steady_clock;

namespace {

// The current request's kept connection and its commit not yet durable, per worker thread.
struct Kept {
  bool active = false;
  std::optional<PooledConnection> conn;
  std::shared_ptr<Batch> commit;
  std::string_view words = kInDoubtText;  // how the commit's answer says it is in doubt
};
thread_local Kept t_kept;

}  // namespace

void Batch::finish(std::optional<Error> outcome) {
  std::vector<std::function<void(const Status&)>> then;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    outcome_ = std::move(outcome);
    then.swap(then_);
  }
  done_cv_.notify_all();
  const Status status = outcome_ ? Status(*outcome_) : Status(Ok{});
  for (auto& each : then) each(status);
}

bool Batch::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

Status Batch::wait() {
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [&] { return done_; });
  if (outcome_) return *outcome_;
  return Ok{};
}

void Batch::when_done(std::function<void(const Status&)> then) {
  {
    std::lock_guard lock(mutex_);
    if (!done_) {
      then_.push_back(std::move(then));
      return;
    }
  }
  then(outcome_ ? Status(*outcome_) : Status(Ok{}));
}

RequestScope::RequestScope(bool writes) : outer_active_(t_kept.active) {
  t_kept.active = true;
  if (writes && !outer_active_) WriteTurn::expect();
}

RequestScope::~RequestScope() {
  if (!outer_active_) {
    WriteTurn::expected_no_more();
    t_kept.conn.reset();
    // Not taken by the router: the thread waits, so that nothing is answered before it is
    // durable.
    if (auto commit = std::move(t_kept.commit)) (void)commit->wait();
    t_kept.words = kInDoubtText;
  }
  t_kept.active = outer_active_;
}

Status worded(Status status, const Batch& batch, std::string_view in_doubt_words) {
  if (status || !batch.in_doubt) return status;
  return Error{503, std::string(in_doubt_words)};
}

std::shared_ptr<Batch> RequestScope::take_commit() {
  if (outer_active_) return nullptr;
  std::shared_ptr<Batch> commit = std::move(t_kept.commit);
  const std::string_view words = std::exchange(t_kept.words, kInDoubtText);
  if (!commit || words == kInDoubtText) return commit;
  // The answer waits for a batch of its own, which ends with the shared one and says its words.
  auto answer = std::make_shared<Batch>();
  Batch* shared = commit.get();
  commit->when_done([answer, shared, words](const Status& outcome) {
    Status told = worded(outcome, *shared, words);
    answer->finish(told ? std::nullopt : std::optional<Error>(std::move(told).error()));
  });
  return answer;
}

void keep_for_request(PooledConnection conn) {
  if (!t_kept.active) return;
  t_kept.conn = std::move(conn);
}

bool answer_after(std::shared_ptr<Batch> batch, std::string_view in_doubt_words) {
  if (!t_kept.active) return false;
  t_kept.commit = std::move(batch);
  t_kept.words = in_doubt_words;
  return true;
}

Status settle_request_commit() {
  if (!t_kept.commit) return Ok{};
  std::shared_ptr<Batch> commit = std::move(t_kept.commit);
  const std::string_view words = std::exchange(t_kept.words, kInDoubtText);
  return worded(commit->wait(), *commit, words);
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  give_back();
}

void PooledConnection::give_back() {
  if (pool_ && conn_) pool_->put_back(std::move(conn_));
  conn_.reset();
}

Result<Connection*> WriterSlot::writer() {
  if (!conn && !durable) {
    // A file being made: SQLite copies its log back itself, and nothing syncs.
    auto opened = Connection::open(path);
    if (!opened) return std::move(opened).error();
    KV_TRY((*opened)->exec("PRAGMA synchronous = OFF"));
    conn = std::move(opened).value();
  }
  if (!conn) {
    auto opened = Connection::open(path, gathered_log_vfs());
    if (!opened) return std::move(opened).error();
    // Every commit syncs, which the gathered log writes rely on.
    KV_TRY((*opened)->exec("PRAGMA synchronous = FULL"));
    KV_TRY((*opened)->exec(kWriterCachePragma));
    KV_TRY((*opened)->exec(kLogSizeLimitPragma));
    checkpointer->watch(**opened);
    conn = std::move(opened).value();
  }
  return conn.get();
}

Result<std::shared_ptr<Pool>> Pool::open(const std::string& path, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(path, options));
  auto first = pool->acquire();
  if (!first) return std::move(first).error();
  return pool;
}

Status Pool::close_for_exit() {
  stop_writing();
  checkpointer_.stop();
  auto conn = Connection::open(path_);
  if (!conn) return std::move(conn).error();
  return checkpoint_log_at_stop(**conn);
}

std::size_t Pool::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

Result<PooledConnection> Pool::acquire() {
  KV_TRY(settle_request_commit());
  if (t_kept.conn && t_kept.conn->pool() == this) {
    PooledConnection kept = std::move(*t_kept.conn);
    t_kept.conn.reset();
    return kept;
  }
  std::unique_lock lock(mutex_);
  std::optional<Idle> reused;
  if (waiting_.empty() && !idle_.empty()) {
    reused = std::move(idle_.back());
    idle_.pop_back();
  } else if (waiting_.empty() && open_count_ < options_.max_connections) {
    ++open_count_;
  } else {
    Waiter me;
    waiting_.push_back(&me);
    const auto deadline = Clock::now() + options_.acquire_timeout;
    const bool served = me.woken.wait_until(lock, deadline, [&] { return me.handed || me.slot; });
    if (!served) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      return Error{500, std::string(kPoolTimeoutText)};
    }
    reused = std::move(me.handed);
  }
  lock.unlock();
  return lend(std::move(reused));
}

bool Pool::park(Connection& conn) {
  if (!conn.has_handle()) return true;
  if (conn.in_transaction() || conn.statements_out() != 0) return false;
  put_back(conn.take_handle());
  return true;
}

Status Pool::restore(Connection& conn) {
  auto lent = acquire();
  if (!lent) return std::move(lent).error();
  // The lent object, left without a handle, is dropped on its way back.
  Connection::swap_handles(conn, lent->get());
  return Ok{};
}

// Served: an idle connection or a free slot, ours from here on. A stale connection is replaced
// in its own slot, so the count never passes the limit.
Result<PooledConnection> Pool::lend(std::optional<Idle> reused) {
  if (reused) {
    const auto now = Clock::now();
    bool stale = now - reused->idle_since > options_.idle_timeout ||
                 now - reused->conn->opened_at() > options_.max_lifetime;
    if (!stale) return PooledConnection(this, std::move(reused->conn));
    reused.reset();
  }
  auto conn = open_connection();
  if (!conn) {
    std::lock_guard relock(mutex_);
    if (waiting_.empty()) {
      --open_count_;
    } else {
      waiting_.front()->slot = true;
      waiting_.front()->woken.notify_one();
      waiting_.pop_front();
    }
    return std::move(conn).error();
  }
  return PooledConnection(this, std::move(conn).value());
}

Result<std::unique_ptr<Connection>> Pool::open_connection() {
  auto conn = Connection::open(path_);
  if (!conn) return conn;
  if (!options_.durable) KV_TRY((*conn)->exec("PRAGMA synchronous = OFF"));
  (*conn)->set_writer_slot(&writer_);
  return conn;
}

void Pool::put_back(std::unique_ptr<Connection> conn) {
  // Its handle went back when it was parked, or to the connection it was restored into.
  if (!conn->has_handle()) return;
  // A transaction left open by a faulty path must never leak into the next borrower.
  if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
  std::lock_guard lock(mutex_);
  Idle idle{std::move(conn), Clock::now()};
  if (waiting_.empty()) {
    idle_.push_back(std::move(idle));
    return;
  }
  Waiter* first = waiting_.front();
  waiting_.pop_front();
  first->handed = std::move(idle);
  first->woken.notify_one();
}

}  // namespace kv::db
