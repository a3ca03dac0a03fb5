#include "core/db/pool.hpp"

#include <algorithm>
#include <optional>

namespace kv::db {

using Clock = std::chrono::steady_clock;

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

Result<std::shared_ptr<Pool>> Pool::open(const std::string& path, PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(path, options));
  auto first = pool->acquire();
  if (!first) return std::move(first).error();
  return pool;
}

Result<PooledConnection> Pool::acquire() {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + options_.acquire_timeout;
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  auto my_turn = [&] {
    return waiting_.front() == ticket && (!idle_.empty() || open_count_ < options_.max_connections);
  };
  const bool served = freed_.wait_until(lock, deadline, my_turn);
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  freed_.notify_all();
  if (!served) return Error{500, std::string(kPoolTimeoutText)};

  // Served: an idle connection or a free slot, ours from here on. A stale connection is
  // replaced in its own slot, so the count never passes the limit.
  std::optional<Idle> reused;
  if (!idle_.empty()) {
    reused = std::move(idle_.back());
    idle_.pop_back();
  } else {
    ++open_count_;
  }
  lock.unlock();
  if (reused) {
    const auto now = Clock::now();
    bool stale = now - reused->idle_since > options_.idle_timeout ||
                 now - reused->born > options_.max_lifetime;
    if (!stale) return PooledConnection(this, std::move(reused->conn), reused->born);
    reused.reset();
  }
  auto conn = Connection::open(path_);
  if (!conn) {
    std::lock_guard relock(mutex_);
    --open_count_;
    freed_.notify_all();
    return std::move(conn).error();
  }
  return PooledConnection(this, std::move(conn).value(), Clock::now());
}

void Pool::put_back(std::unique_ptr<Connection> conn, Clock::time_point born) {
  // A transaction left open by a faulty path must never leak into the next borrower.
  if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
  std::lock_guard lock(mutex_);
  idle_.push_back(Idle{std::move(conn), born, Clock::now()});
  freed_.notify_all();
}

}  // namespace kv::db
