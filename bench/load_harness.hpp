// A small closed-loop load driver shared by the document benchmarks: N clients each run one
// operation after the other for a fixed time; the round reports its rate, latency percentiles
// and failures. Every failure is printed once with its text: under load it is a fault to find.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvbench {

struct Round {
  long ops = 0;
  long failures = 0;
  double seconds = 0;
  double p50_us = 0;
  double p99_us = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(ops) / seconds : 0; }
};

// `op(client, error)` runs one operation for client number `client`; false with `error` set is a
// failure.
using Operation = std::function<bool(int client, std::string& error)>;

inline Round run_round(int clients, double seconds, const Operation& op) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::mutex print;
  std::string first_error;
  auto started = Clock::now();
  auto deadline = started + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      std::string error;
      while (Clock::now() < deadline) {
        auto t = Clock::now();
        if (!op(c, error)) {
          if (failures.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(print);
            first_error = error;
          }
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  Round out;
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  out.ops = static_cast<long>(all.size());
  out.failures = failures.load();
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    return all[std::min(all.size() - 1,
                        static_cast<std::size_t>(p * static_cast<double>(all.size())))];
  };
  out.p50_us = pct(0.50);
  out.p99_us = pct(0.99);
  if (!first_error.empty()) std::printf("  first failure: %s\n", first_error.c_str());
  return out;
}

inline void print_round(const char* label, int clients, const Round& r) {
  std::printf(
      "%-28s %d clients: %7ld ops in %5.2f s = %8.1f ops/s; p50 %7.0f us, p99 %7.0f us; "
      "failures %ld\n",
      label, clients, r.ops, r.seconds, r.rate(), r.p50_us, r.p99_us, r.failures);
}

// The closing line: both rates and HTTP's share of the in-process rate.
inline void print_ratio(const char* what, const Round& http, const Round& in_process) {
  double ratio = in_process.rate() > 0 ? http.rate() / in_process.rate() : 0;
  std::printf("%s: HTTP %.1f ops/s, in-process %.1f ops/s, ratio %.2f (goal >= 0.50)\n", what,
              http.rate(), in_process.rate(), ratio);
}

}  // namespace kvbench
