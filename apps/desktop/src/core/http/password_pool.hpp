// The threads that check and hash passwords: a bcrypt check takes a quarter of a second of one
// core, so a flood of logins could fill every core. They are at most half the cores the
// process may run on (at least one) and run at a lower scheduling priority, so the other routes
// keep a core to themselves and the larger share of the cores they share. Jobs marked ahead (a
// known name that has not failed lately at its address, a caller with a token) run before the
// rest; each kind in the order it came.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::http {

// The cores this process may run on (its CPU affinity, as `taskset` sets it), at least one.
unsigned usable_cores();

class PasswordPool {
 public:
  // How much lower than the process the threads run (as nice counts).
  static constexpr int kNicer = 5;

  explicit PasswordPool(unsigned threads);
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  static unsigned threads_for(unsigned cores) { return cores / 2 > 0 ? cores / 2 : 1; }

  void post(bool ahead, std::function<void()> job);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> ahead_;
  std::deque<std::function<void()>> rest_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kv::http
