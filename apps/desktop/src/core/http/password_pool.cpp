/*
 * Runs posted jobs on a fixed set of threads fed from two queues. post files a job under the mutex
 * and wakes one thread; run takes the oldest job of ahead_, or of rest_ when that is empty, and
 * calls it with the mutex released.
 */
#include "core/http/password_pool.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <utility>

namespace kv::http {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

PasswordPool::PasswordPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

PasswordPool::~PasswordPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void PasswordPool::post(bool ahead, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    (ahead ? ahead_ : rest_).push_back(std::move(job));
  }
  ready_.notify_one();
}

void PasswordPool::run() {
  // Linux keeps a nice value per thread: this lowers only this one. Refused, it runs as it is.
  errno = 0;
  // -1 is also a valid nice value, so only errno, cleared just before, tells a failure.
  const int now = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), now + kNicer);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !ahead_.empty() || !rest_.empty(); });
      // Stopping wins over waiting work: jobs still queued are dropped unrun, while the
      // destructor's join waits for those already running.
      if (stopping_) return;
      auto& from = ahead_.empty() ? rest_ : ahead_;
      job = std::move(from.front());
      from.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Server error: %s\n", e.what());
    }
  }
}

}  // namespace kv::http
