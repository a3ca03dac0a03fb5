// Turns at the database's single write lock: every write transaction of the process begins
// in its turn. Writers that meet at BEGIN IMMEDIATE otherwise wait in SQLite's busy handler,
// which sleeps in growing steps (up to 100 ms) and serves no one in order: under several tills
// the median sale stays quick while a few wait hundreds of milliseconds. Here they queue first
// come, first served, and each begins the moment the one before it has committed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kv::db {

class WriteTurn {
 public:
  // Waits for this thread's turn; the turn passes on when the object ends.
  WriteTurn();
  ~WriteTurn();
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  // Whether the holder has another writer to hand the turn to: one in line, or, until
  // `deadline`, one of the requests still on their way (expect) that gets in line meanwhile.
  // Asked by the holder only.
  static bool more_to_take(std::chrono::steady_clock::time_point deadline);

  // This thread serves a request that is likely to write: until it takes its first turn or
  // says it will not (expected_no_more), the holder may wait for it.
  static void expect();
  static void expected_no_more();

  // Writers in line now, behind the holder.
  static std::size_t in_line();
};

}  // namespace kv::db
