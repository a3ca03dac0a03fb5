#include "core/db/checkpointer.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "core/db/paced_copy.hpp"
#include "core/db/sqlite.hpp"

namespace kv::db {

namespace {

// How long the writer must have been quiet before the thread copies all that waits.
constexpr auto kQuiet = std::chrono::milliseconds(100);
// A commit of at least this many log pages holds the documents of several tills.
constexpr int kBatchFrames = 256;

}  // namespace

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::watch(Connection& writer) {
  sqlite3_wal_hook(writer.raw(), &Checkpointer::after_commit, this);
}

// Runs on the writer right after its commit (its write lock already released, the write turn
// still held), with the log's length in pages. A failed checkpoint is no failed commit: it is
// tried again later.
int Checkpointer::after_commit(void* self, sqlite3* db, const char* schema, int frames) {
  auto* me = static_cast<Checkpointer*>(self);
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
  if (sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied) ==
      SQLITE_OK) {
    copied_ = copied;
  }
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
    // A connection opens the log with its first read; until then a checkpoint copies nothing.
    // Its database writes give way to the writer's syncs (paced_copy.hpp).
    auto opened = Connection::open(path_, paced_copy_vfs());
    if (!opened || !(*opened)->exec("SELECT 1 FROM sqlite_schema LIMIT 1")) return;
    conn_ = std::move(opened).value();
  }
  // Passive: it copies what no reader still needs and never waits for the writer.
  std::lock_guard copying(copying_);
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                &copied) == SQLITE_OK) {
    copied_ = copied;
  }
}

}  // namespace kv::db
