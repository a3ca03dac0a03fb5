// Turns at the database's single write lock: every write transaction of the process begins
// in its turn. Writers that meet at BEGIN IMMEDIATE otherwise wait in SQLite's busy handler,
// which sleeps in growing steps (up to 100 ms) and serves no one in order: under several tills
// the median sale stays quick while a few wait hundreds of milliseconds. Here they queue first
// come, first served, and each begins the moment the one before it has committed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kv::db {

class WriteTurn {
 public:
  // Waits for this thread's turn; the turn passes on when the object ends.
  WriteTurn();
  ~WriteTurn();
  WriteTurn(const WriteTurn&) = delete;
  // Whether a writer is in line behind the holder; asked by the holder only.
  static bool others_waiting();
  WriteTurn& operator=(const WriteTurn&) = delete;
};

}  // namespace kv::db
