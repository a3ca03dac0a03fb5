// Bare baselines measured beside the real operation in the same run, so that a benchmark
// reports a ratio that holds on a noisy machine: a bare loopback request (an in-process HTTP
// server that answers a body of the asked size and does nothing else) and a timer that keeps
// the real and the bare time of every iteration apart.
#pragma once

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace kvbench {

// GET or POST /bytes/N answers N bytes of JSON content type on a kept-alive connection.
class BareLoopback {
 public:
  BareLoopback() {
    auto answer = [](const httplib::Request& req, httplib::Response& res) {
      std::size_t size = std::stoul(req.matches[1]);
      res.set_content(std::string(size, ' '), "application/json");
    };
    server_.Get(R"(/bytes/(\d+))", answer);
    server_.Post(R"(/bytes/(\d+))", answer);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~BareLoopback() {
    server_.stop();
    thread_.join();
  }
  BareLoopback(const BareLoopback&) = delete;

  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A client of either server as the front end holds one: kept alive, no Nagle delay.
inline httplib::Client keep_alive_client(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  return client;
}

// The real operation is the benchmark's own (manual) time; the bare parts are summed apart and
// reported as counters in milliseconds per iteration, with ratio = real / sum of bare parts.
class RatioTimer {
 public:
  using Clock = std::chrono::steady_clock;

  template <class F>
  static double seconds(F&& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  template <class F>
  void real(benchmark::State& state, F&& work) {
    double s = seconds(work);
    real_ += s;
    state.SetIterationTime(s);
  }

  template <class F>
  void bare(const char* part, F&& work) {
    double s = seconds(work);
    bare_ += s;
    if (part) parts_[part] += s;
  }

  void report(benchmark::State& state) const {
    using benchmark::Counter;
    auto per_iteration = [&](double total) {
      return Counter(total * 1e3, Counter::kAvgIterations);
    };
    for (const auto& [part, total] : parts_) state.counters[part + "_ms"] = per_iteration(total);
    state.counters["bare_ms"] = per_iteration(bare_);
    state.counters["ratio"] = Counter(bare_ > 0 ? real_ / bare_ : 0, Counter::kAvgThreads);
  }

 private:
  double real_ = 0;
  double bare_ = 0;
  std::map<std::string, double> parts_;
};

}  // namespace kvbench
