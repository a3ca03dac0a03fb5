// Copies the write-ahead log back into the database file off the write path. SQLite does it on
// the committing connection whenever the log holds 1000 pages, and the tills waiting for the
// next batch waited for the copy and its sync of the database file. Here the pool's writer
// reports each commit to a thread of the pool, which copies
//  - at once after a commit of several tills' documents that leaves 1000 pages waiting, so that
//    every such batch carries about the same share of copying;
//  - all that waits once the writer has been quiet for a moment, so that the next batch starts
//    the log over (it starts over only at a batch that begins with all of it copied).
// Single documents one after another are copied so, or by the writer: one large copy now and
// then costs a till less than many small ones beside its syncs. Once the log is long (a steady
// stream never leaves the thread a quiet moment), the writer copies the rest on its own turn and
// the next batch starts the log over.
// The thread's copy writes its pages back in slices between the writer's syncs (paced_copy.hpp).
// What a commit made durable stays so: a checkpoint moves pages from the synced log into the
// database file and syncs that before the log is ever written over. The result of every
// checkpoint is checked: a disk error stops the database file (storage.hpp) and nothing is
// copied any more; a busy one, or any other failure (told once), is tried again later.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/util/result.hpp"

struct sqlite3;

namespace kv::db {

class Connection;
class Storage;

// At the start, before the first write: copies the log back into the database file. After a
// stop (storage.hpp) the log is intact; SQLite, the process alone on the file, replays it and
// counts none of it as copied, so this copy writes every page the log holds again and syncs the
// file; what a reader of another process still needs is left to the thread. Error: the file is
// unreadable, or the copy met a disk error and the file is stopped (503, a refused write).
Status checkpoint_log_at_start(Connection& conn);

// At a clean stop, once no write can begin: copies the whole log back into the database file,
// syncs it and empties the log (truncated to 0 bytes), waiting a moment for readers still in
// it. Nothing while the file is stopped (storage.hpp): its log is then the only good copy. A log
// that readers hold past the wait is left as it is; the next start copies it. Error: a disk
// error (the file is stopped), or another failure of the copy.
Status checkpoint_log_at_stop(Connection& conn);

class Checkpointer {
 public:
  // `wake_frames`: log pages waiting that a batch's commit has the thread copy at once;
  // `own_turn_frames`: the log's length at which the writer copies the rest itself.
  Checkpointer(std::string path, int wake_frames, int own_turn_frames)
      : path_(std::move(path)), wake_frames_(wake_frames), own_turn_frames_(own_turn_frames) {}
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // From now on the writer's commits report here instead of checkpointing themselves.
  void watch(Connection& writer);
  // Ends the thread once its copy, if any, is done; nothing is copied here after it.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  static int after_commit(void* self, sqlite3* db, const char* schema, int frames);
  void copy_on_turn(sqlite3* db, const char* schema);
  // Wakes the thread (starting it on the first call); `now`: to copy at once.
  void wake(bool now);
  void run();
  // Log pages the last copy did not reach.
  int uncopied() const;
  // One passive checkpoint on the thread's connection.
  void copy();
  // The result `rc` of a checkpoint on `db` that copied `copied` log pages when it succeeded.
  void checked(sqlite3* db, int rc, int copied);

  std::string path_;
  const int wake_frames_;
  const int own_turn_frames_;
  std::mutex mutex_;  // the flags and the thread's start
  std::condition_variable woken_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> idle_{false};           // the thread waits for a commit, the log all copied
  std::atomic<bool> copying_now_{false};    // the thread copies
  std::atomic<int> copied_{0};              // log pages copied by the last checkpoint
  std::atomic<int> frames_{0};              // the log's length at the last commit
  std::atomic<Clock::rep> last_commit_{0};  // when the writer last committed
  std::mutex copying_;                      // held by whoever checkpoints, the thread or the writer
  std::unique_ptr<Connection> conn_;        // the thread's own, opened on its first copy
  bool open_failed_ = false;                // the thread's connection could not be opened
  Storage* storage_ = nullptr;              // the database file's, from the writer
  std::thread thread_;
};

}  // namespace kv::db
