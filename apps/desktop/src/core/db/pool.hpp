// The one shared handle to the shop database: at most 5 connections, opened on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/sqlite.hpp"

namespace kv::db {

class Pool;

// A connection lent by the pool; it goes back on every path when the handle ends.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(Pool* pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point born)
      : pool_(pool), conn_(std::move(conn)), born_(born) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }
  Connection& get() { return *conn_; }

 private:
  void give_back();
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
};

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens one connection at once so that a file that cannot be opened fails here.
  static Result<std::shared_ptr<Pool>> open(const std::string& path, PoolOptions options = {});

  // Waits first come, first served for a free connection; kPoolTimeoutText after the timeout.
  Result<PooledConnection> acquire();

  const std::string& path() const { return path_; }

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point idle_since;
  };
  Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(options) {}
  void put_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born);

  std::string path_;
  PoolOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Idle> idle_;
  std::size_t open_count_ = 0;
  std::deque<std::uint64_t> waiting_;  // first come, first served
  std::uint64_t next_ticket_ = 0;
};

using PoolPtr = std::shared_ptr<Pool>;

}  // namespace kv::db
