#include "core/db/pool.hpp"

#include <algorithm>
#include <optional>

namespace kv::db {

using Clock = std::chrono::steady_clock;

namespace {

// The current request's kept connection, per worker thread.
struct Kept {
  bool active = false;
  std::optional<PooledConnection> conn;
};
thread_local Kept t_kept;

}  // namespace

RequestScope::RequestScope() : outer_active_(t_kept.active) {
  t_kept.active = true;
}

RequestScope::~RequestScope() {
  if (!outer_active_) t_kept.conn.reset();
  t_kept.active = outer_active_;
}

void keep_for_request(PooledConnection conn) {
  if (!t_kept.active) return;
  t_kept.conn = std::move(conn);
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    born_ = other.born_;
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  give_back();
}

void PooledConnection::give_back() {
  if (pool_ && conn_) pool_->put_back(std::move(conn_), born_);
  conn_.reset();
}

Result<Connection*> WriterSlot::writer() {
  if (!conn) {
    auto opened = Connection::open(path);
    if (!opened) return std::move(opened).error();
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

Result<PooledConnection> Pool::acquire() {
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

// Served: an idle connection or a free slot, ours from here on. A stale connection is replaced
// in its own slot, so the count never passes the limit.
Result<PooledConnection> Pool::lend(std::optional<Idle> reused) {
  if (reused) {
    const auto now = Clock::now();
    bool stale = now - reused->idle_since > options_.idle_timeout ||
                 now - reused->born > options_.max_lifetime;
    if (!stale) return PooledConnection(this, std::move(reused->conn), reused->born);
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
  return PooledConnection(this, std::move(conn).value(), Clock::now());
}

Result<std::unique_ptr<Connection>> Pool::open_connection() {
  auto conn = Connection::open(path_);
  if (conn) (*conn)->set_writer_slot(&writer_);
  return conn;
}

void Pool::put_back(std::unique_ptr<Connection> conn, Clock::time_point born) {
  // A transaction left open by a faulty path must never leak into the next borrower.
  if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
  std::lock_guard lock(mutex_);
  Idle idle{std::move(conn), born, Clock::now()};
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
