/*
 * Brings the database up in a fixed order: a failed restore is only reported, while a later error
 * ends the start.
 */
#include "core/db/init.hpp"

#include <cstdio>

#include "core/db/data_dir.hpp"
#include "core/db/migrations.hpp"
#include "core/db/restore.hpp"
#include "core/db/schema.hpp"
#include "core/db/seeding.hpp"

namespace kv::db {

Result<PoolPtr> init_db() {
  if (auto restored = apply_pending_restore(); !restored) {
    std::fprintf(stderr, "Peringatan: restore database tertunda gagal: %s\n",
                 restored.error().message.c_str());
  }
  auto path = db_file_path();
  if (!path) return std::move(path).error();
  auto pool = Pool::open(path->string());
  if (!pool) return std::move(pool).error();
  {
    // The scope gives this connection up before run_migrations acquires its own.
    auto conn = (*pool)->acquire();
    if (!conn) return std::move(conn).error();
    KV_TRY(run_base_script(conn->get()));
  }
  // Its steps alter products but none creates it, so the base script runs first.
  KV_TRY(run_migrations(**pool));
  KV_TRY(seed_and_repair(**pool));
  return pool;
}

}  // namespace kv::db
