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
  int coming = 0;  // requests expected to write that are not in line yet
  bool lingering = false;
  std::condition_variable holder;  // the holder waiting for one more (more_to_take)
};

Queue& queue() {
  static Queue q;
  return q;
}

thread_local bool t_expected = false;

// One fewer on its way; the holder, if it waits for one, looks again. Under the lock.
void arrived(Queue& q) {
  if (!t_expected) return;
  t_expected = false;
  --q.coming;
  if (q.lingering) q.holder.notify_one();
}

}  // namespace

WriteTurn::WriteTurn() {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  arrived(q);
  if (!q.held) {
    q.held = true;
    return;
  }
  Waiter me;
  q.line.push_back(&me);
  if (q.lingering) q.holder.notify_one();
  me.woken.wait(lock, [&] { return me.ready; });
}

bool WriteTurn::more_to_take(std::chrono::steady_clock::time_point deadline) {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  q.lingering = true;
  q.holder.wait_until(lock, deadline, [&] { return !q.line.empty() || q.coming == 0; });
  q.lingering = false;
  return !q.line.empty();
}

std::size_t WriteTurn::in_line() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.line.size();
}

void WriteTurn::expect() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  if (t_expected) return;
  t_expected = true;
  ++q.coming;
}

void WriteTurn::expected_no_more() {
  if (!t_expected) return;
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  arrived(q);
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
