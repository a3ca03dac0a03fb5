#include "core/db/seeding.hpp"

#include "core/db/defaults.hpp"

namespace kv::db {

Status seed_and_repair(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  return seed_default_rows(conn->get());
}

}  // namespace kv::db
