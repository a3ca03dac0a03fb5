#include "core/db/write_turn.hpp"

#include <deque>

namespace kv::db {

namespace {

// Each writer in line sleeps on its own condition variable: the one finishing wakes only the
// next, so a hand-over costs one wake-up however many tills are waiting.
struct Waiter {
  std::condition_variable woken;
  bool ready = false;
};

struct Queue {
  std::mutex mutex;
  bool held = false;
  std::deque<Waiter*> line;
};

Queue& queue() {
  static Queue q;
  return q;
}

}  // namespace

WriteTurn::WriteTurn() {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  if (!q.held) {
    q.held = true;
    return;
  }
  Waiter me;
  q.line.push_back(&me);
  me.woken.wait(lock, [&] { return me.ready; });
}

bool WriteTurn::others_waiting() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  return !q.line.empty();
}

WriteTurn::~WriteTurn() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  if (q.line.empty()) {
    q.held = false;
    return;
  }
  // The turn passes straight to the first in line; it stays held meanwhile, so no arrival
  // can slip in ahead.
  Waiter* next = q.line.front();
  q.line.pop_front();
  next->ready = true;
  next->woken.notify_one();
}

}  // namespace kv::db
