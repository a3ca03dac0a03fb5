// The state every handler receives: the shared database pool.
#pragma once

#include "core/db/pool.hpp"

namespace kv::http {

struct App {
  db::PoolPtr pool;
  db::Pool& db() { return *pool; }
};

}  // namespace kv::http
