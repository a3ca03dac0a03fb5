#include "core/db/checkpointer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "core/db/file_layer.hpp"
#include "core/db/paced_copy.hpp"
#include "core/db/sqlite.hpp"
#include "core/db/storage.hpp"

namespace kv::db {

namespace {

// How long the writer must have been quiet before the thread copies all that waits.
constexpr auto kQuiet = std::chrono::milliseconds(100);
// A commit of at least this many log pages holds the documents of several tills.
constexpr int kBatchFrames = 256;

// A read the disk failed: nothing was written, so the copy is tried again later (the start says
// so as a read, db::read_failed), and the file is not stopped.
bool read_failed_rc(int rc) {
  return rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ;
}

// The checkpoint (or the first read before it) that answered `rc` on `db` failed: a disk error of
// a write or a sync stops the database file; any other failure is tried again later. Whether it
// stopped the file.
bool disk_failed(Storage& storage, sqlite3* db, int rc) {
  if (!is_disk_error(rc) || read_failed_rc(rc)) return false;
  storage.fail(std::string("checkpoint (") + sqlite3_errstr(rc) + ")", sqlite3_system_errno(db));
  return true;
}

// A checkpoint failure that is not the disk's was written to the standard error stream.
std::atomic<bool> g_told{false};

bool busy(int rc) {
  return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

// A connection opens the log with its first read; until then a checkpoint copies nothing.
int open_log(Connection& conn) {
  if (conn.exec("SELECT 1 FROM sqlite_schema LIMIT 1")) return SQLITE_OK;
  return sqlite3_extended_errcode(conn.raw());
}

// A checkpoint of `mode` at the start or the stop: busy is no failure (what it left is copied
// later), a read the disk failed is told as a read, and a disk error stops the file.
Status checkpoint_log(Connection& conn, int mode) {
  int rc = open_log(conn);
  if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, mode, nullptr, nullptr);
  if (rc == SQLITE_OK || busy(rc)) return Ok{};
  if (read_failed_rc(rc)) return read_failed(layer::last_read_errno());
  if (disk_failed(conn.storage(), conn.raw(), rc)) return conn.storage().writable();
  return conn.last_error();
}

}  // namespace

Status checkpoint_log_at_start(Connection& conn) {
  return checkpoint_log(conn, SQLITE_CHECKPOINT_PASSIVE);
}

Status checkpoint_log_at_stop(Connection& conn) {
  if (conn.storage().failed()) return Ok{};
  // A reader still in the log has a moment to end; the stop does not wait longer for it.
  sqlite3_busy_timeout(conn.raw(), 2000);
  // Truncate waits (the connection's busy wait) for readers still in the log, then starts it
  // over at 0 bytes.
  return checkpoint_log(conn, SQLITE_CHECKPOINT_TRUNCATE);
}

Checkpointer::~Checkpointer() {
  stop();
}

void Checkpointer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A commit after this starts no thread.
    started_ = true;
  }
  woken_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::watch(Connection& writer) {
  storage_ = &writer.storage();
  sqlite3_wal_hook(writer.raw(), &Checkpointer::after_commit, this);
}

void Checkpointer::checked(sqlite3* db, int rc, int copied) {
  if (rc == SQLITE_OK) {
    copied_ = copied;
    return;
  }
  if (busy(rc) || disk_failed(*storage_, db, rc)) return;
  // Tried again at the next copy; told once.
  if (!g_told.exchange(true)) {
    std::fprintf(stderr, "Checkpoint: %s: %s\n", path_.c_str(), sqlite3_errmsg(db));
  }
}

// Runs on the writer right after its commit (its write lock already released, the write turn
// still held), with the log's length in pages. A checkpoint that failed is no failed commit: a
// busy one is tried again later, any other stops the database file, and then nothing more is
// copied.
int Checkpointer::after_commit(void* self, sqlite3* db, const char* schema, int frames) {
  auto* me = static_cast<Checkpointer*>(self);
  if (me->storage_->failed()) return SQLITE_OK;
  const int before = me->frames_.exchange(frames);
  const int added = frames > before ? frames - before : frames;
  me->last_commit_ = Clock::now().time_since_epoch().count();
  if (frames >= me->own_turn_frames_) {
    me->copy_on_turn(db, schema);
  } else if (me->copying_now_) {
    // Pages committed during a copy wait for the next: waking the thread at once only made a
    // second copy, and sync, of a few pages.
  } else if (added >= kBatchFrames && me->uncopied() >= me->wake_frames_) {
    me->wake(true);
  } else if (me->idle_ || !me->started_) {
    me->wake(false);
  }
  return SQLITE_OK;
}

void Checkpointer::copy_on_turn(sqlite3* db, const char* schema) {
  // Waits out the thread's copy first.
  std::lock_guard copying(copying_);
  int copied = 0;
  checked(db, sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied),
          copied);
}

int Checkpointer::uncopied() const {
  const int frames = frames_;
  const int copied = copied_;
  // A log shorter than what was copied has started over.
  return frames < copied ? frames : frames - copied;
}

void Checkpointer::wake(bool now) {
  {
    std::lock_guard lock(mutex_);
    if (now) wanted_ = true;
    if (!started_) {
      started_ = true;
      thread_ = std::thread([this] { run(); });
    }
  }
  woken_.notify_one();
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  // A copy a reader's snapshot held back is not tried again at once.
  Clock::time_point retry = Clock::now();
  while (!stopping_) {
    if (storage_->failed()) {
      woken_.wait(lock, [&] { return stopping_; });
      break;
    }
    if (wanted_) {
      wanted_ = false;
    } else {
      // Marked before the look at the log, so that a commit after the look wakes the thread.
      idle_ = true;
      if (uncopied() == 0) {
        woken_.wait(lock);
        idle_ = false;
        continue;
      }
      idle_ = false;
      const auto quiet =
          std::max(Clock::time_point(Clock::duration(last_commit_.load())) + kQuiet, retry);
      if (Clock::now() < quiet) {
        woken_.wait_until(lock, quiet);
        continue;
      }
    }
    copying_now_ = true;
    lock.unlock();
    copy();
    lock.lock();
    copying_now_ = false;
    retry = Clock::now() + kQuiet;
  }
  lock.unlock();
  conn_.reset();
}

void Checkpointer::copy() {
  if (!conn_) {
    // Its database writes give way to the writer's syncs (paced_copy.hpp).
    auto opened = Connection::open(path_, paced_copy_vfs());
    if (!opened) {
      // Tried again at the next copy; told once.
      if (!open_failed_) {
        std::fprintf(stderr, "Checkpoint: %s: %s\n", path_.c_str(), opened.error().message.c_str());
      }
      open_failed_ = true;
      return;
    }
    if (const int rc = open_log(**opened); rc != SQLITE_OK) {
      checked((*opened)->raw(), rc, 0);
      return;
    }
    conn_ = std::move(opened).value();
  }
  // Passive: it copies what no reader still needs and never waits for the writer.
  std::lock_guard copying(copying_);
  int copied = 0;
  checked(
      conn_->raw(),
      sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied),
      copied);
}

}  // namespace kv::db
