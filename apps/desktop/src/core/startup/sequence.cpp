#include "core/startup/sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "core/auth/permissions.hpp"
#include "core/backup/archive.hpp"
#include "core/catalogue/product_codes.hpp"
#include "core/db/checkpointer.hpp"
#include "core/db/data_dir.hpp"
#include "core/db/migrations.hpp"
#include "core/db/schema.hpp"
#include "core/startup/pending_restore.hpp"
#include "core/startup/repairs.hpp"
#include "core/startup/seeding.hpp"
#include "core/util/os_text.hpp"

namespace kv::startup {

namespace {

namespace fs = std::filesystem;

void warn_restore(const std::string& text) {
  std::fprintf(stderr, "Peringatan: restore database tertunda gagal: %s\n", text.c_str());
}

Result<db::PoolPtr> open_shop_at(const fs::path& path, db::PoolOptions options = {}) {
  auto pool = db::Pool::open(path.string(), options);
  if (!pool) return std::move(pool).error();
  // Data a full repair run found sound skips every pass over the products and documents; an
  // older database has no mark yet (nor its table), so everything runs.
  bool sound = false;
  {
    auto conn = (*pool)->acquire();
    if (!conn) return std::move(conn).error();
    // What the log holds goes into the file before the first write: after a disk that failed to
    // write, every page it copied is written again.
    KV_TRY(db::checkpoint_log_at_start(conn->get()));
    KV_TRY(db::run_base_script(conn->get()));
    auto known = data_known_sound(conn->get());
    sound = known && *known;
  }
  KV_TRY(db::run_migrations(**pool, !sound));
  if (!sound) {
    // A counter behind the codes in use is repaired here; failing to do so does not stop the
    // start, since allocation skips codes that are taken anyway.
    auto conn = (*pool)->acquire();
    if (!conn) return std::move(conn).error();
    if (auto synced = catalogue::sync_sku_next_seq(conn->get()); !synced) {
      std::fprintf(stderr, "sku_next_seq sync warning: %s\n", synced.error().message.c_str());
    }
  }
  KV_TRY(seed_and_repair(**pool));
  return pool;
}

Status sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return internal_error(path.string() + ": " + errno_text(errno));
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return internal_error(path.string() + ": " + errno_text(err));
  return Ok{};
}

// Removes `file` (unless only its companions go) and the files SQLite keeps beside it.
Status remove_database_files(const fs::path& file, bool with_file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (*suffix == '\0' && !with_file) continue;
    std::error_code ec;
    fs::remove(file.string() + suffix, ec);
    if (ec) return internal_error(file.string() + suffix + ": " + error_code_text(ec));
  }
  return Ok{};
}

std::mutex lost_mutex;
std::optional<LostDatabase> lost;

// `from` under the first free name of `names` (n = 1, 2, ...), never over a file there: the
// kernel refuses the rename onto a name taken meanwhile, and a file system without that test
// takes a link, which refuses the same way.
Result<fs::path> move_to_free_name(const fs::path& from,
                                   const std::function<fs::path(int)>& names) {
  for (int n = 1;; ++n) {
    const fs::path to = names(n);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return to;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return to;
        err = errno;
        ::unlink(to.c_str());
        return internal_error(from.string() + ": " + errno_text(err));
      }
      err = errno;
    }
    if (err != EEXIST) return internal_error(from.string() + ": " + errno_text(err));
  }
}

// A log left beside a database file that is gone belongs to no shop the start can open: it is
// kept beside every log kept so before (kelvarind.db-wal-<local date and time>.old), and the
// start says where. An empty log held nothing; the file was lost all the same.
Status set_aside_orphan_log(const fs::path& path) {
  const fs::path log = path.string() + "-wal";
  const fs::path index = path.string() + "-shm";
  std::error_code ec;
  const bool has_log = fs::exists(log, ec);
  if (!has_log && !fs::exists(index, ec)) return Ok{};
  LostDatabase note{path, {}};
  if (has_log && fs::file_size(log, ec) > 0 && !ec) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    auto kept = move_to_free_name(log, [&](int n) {
      return fs::path(path.string() + "-wal-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") +
                      ".old");
    });
    if (!kept) return std::move(kept).error();
    KV_TRY(backup::sync_dir(path.parent_path()));
    note.kept_log = *kept;
    std::fprintf(stderr,
                 "Peringatan: %s tanpa file databasenya dipindahkan ke %s; database baru dibuat\n",
                 log.c_str(), kept->c_str());
  } else {
    std::fprintf(stderr, "Peringatan: %s tidak ada (log-nya kosong); database baru dibuat\n",
                 path.c_str());
  }
  std::lock_guard lock(lost_mutex);
  lost = std::move(note);
  return Ok{};
}

// A new shop is made whole beside its place and only then takes it: the first start runs on
// kelvarind.db.new with no sync of its own, whose last connection copies the log into it; the
// file is synced once, renamed into place and the folder synced. A power cut during the first start
// so leaves no database, or a whole one, never a first page torn in the middle of being written
// (which no later start can open). What a start cut short left beside it is begun again. A log or
// journal left beside a database that is gone belongs to no shop: SQLite would lay its pages over
// the new one, so the log is set aside and the rest goes first.
Status make_new_shop(const fs::path& path) {
  const fs::path fresh = path.string() + ".new";
  KV_TRY(remove_database_files(fresh, true));
  KV_TRY(set_aside_orphan_log(path));
  KV_TRY(remove_database_files(path, false));
  {
    // Nothing of it needs to be durable before the file is whole: it syncs once, below.
    db::PoolOptions unsynced;
    unsynced.durable = false;
    auto pool = open_shop_at(fresh, unsynced);
    if (!pool) return std::move(pool).error();
  }
  std::error_code ec;
  if (fs::exists(fresh.string() + "-wal", ec) || ec) {
    return internal_error(fresh.string() + "-wal: log database baru tidak tersalin ke file");
  }
  KV_TRY(sync_file(fresh));
  fs::rename(fresh, path, ec);
  if (ec) return internal_error(path.string() + ": " + error_code_text(ec));
  return backup::sync_dir(path.parent_path());
}

Result<db::PoolPtr> open_shop() {
  auto path = db::db_file_path();
  if (!path) return std::move(path).error();
  // An empty file is no database yet (SQLite would make one in it, page by page).
  std::error_code ec;
  const bool exists = fs::exists(*path, ec);
  if (ec) return internal_error(path->string() + ": " + error_code_text(ec));
  const bool empty = exists && fs::file_size(*path, ec) == 0 && !ec;
  if (!exists || empty) KV_TRY(make_new_shop(*path));
  return open_shop_at(*path);
}

}  // namespace

std::optional<LostDatabase> lost_database() {
  std::lock_guard lock(lost_mutex);
  return lost;
}

Result<db::PoolPtr> init_db() {
  PendingRestore restore;
  if (auto restored = restore.apply(); !restored) warn_restore(restored.error().message);
  auto pool = open_shop();
  if (!restore.applied()) return pool;
  if (pool) {
    if (auto confirmed = restore.confirm(); !confirmed) warn_restore(confirmed.error().message);
    return pool;
  }
  // A restored shop that does not open never keeps the old one from starting.
  warn_restore("database dari backup tidak bisa dipakai (" + pool.error().message +
               "); data toko sebelumnya dipakai kembali");
  if (auto undone = restore.undo(); !undone) warn_restore(undone.error().message);
  return open_shop();
}

Status prepare_permissions(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::move(conn).error();
  KV_TRY(auth::seed_role_permissions(conn->get()));
  auto map = auth::load_role_permissions(conn->get());
  if (!map) return std::move(map).error();
  auth::set_permission_cache(std::move(*map));
  return Ok{};
}

Result<db::PoolPtr> start_up() {
  // Before any file of the folder is read or changed: a second program on a running shop would
  // apply its pending restore, delete its uploads' scratch files and restart its log.
  if (auto held = db::lock_data_dir(); !held) {
    // The folder's own refusals say what to do; anything else is the database's start failing.
    if (held.error().status == db::kDataDirInUseStatus ||
        held.error().status == db::kDataDirNoLocksStatus) {
      return std::move(held).error();
    }
    return Error{500, "Failed to init database: " + held.error().message};
  }
  auto pool = init_db();
  if (!pool) return Error{500, "Failed to init database: " + pool.error().message};
  if (auto perms = prepare_permissions(**pool); !perms) {
    return Error{500, "Failed to start server: " + perms.error().message};
  }
  return pool;
}

}  // namespace kv::startup
