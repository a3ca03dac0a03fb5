#include "core/db/write_turn.hpp"

namespace kv::db {

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
};

Queue& queue() {
  static Queue q;
  return q;
}

}  // namespace

WriteTurn::WriteTurn() {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  const std::uint64_t ticket = q.next_ticket++;
  q.turn.wait(lock, [&] { return q.serving == ticket; });
}

WriteTurn::~WriteTurn() {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    ++q.serving;
  }
  q.turn.notify_all();
}

}  // namespace kv::db
