// A small closed-loop load driver shared by the document benchmarks: N clients each run one
// operation after the other for a fixed time; the round reports its rate, latency percentiles
// and failures. Every failure is printed once with its text: under load it is a fault to find.
#pragma once

#include "bare_writer.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/pool.hpp"
#include "goal.hpp"
#include "support/auth.hpp"
#include "support/server.hpp"

namespace kvbench {

// "--seconds S" from the command line, 3 by default.
inline double round_seconds(int argc, char** argv) {
  double seconds = 3.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  return seconds;
}

// The real server on a fresh data folder with the owner logged in, and a pool of 5 connections
// on the same file for the in-process side (the server's own pool size).
struct Shop {
  kvtest::TempDir dir;
  kvtest::Server server{dir.path()};
  std::string token = kvtest::login(server);
  kv::db::PoolPtr pool;
  std::string owner_id;

  // False, with a line on standard error, when the server, the login or the pool failed.
  bool open() {
    auto opened = kv::db::Pool::open((dir.path() / "kelvarind.db").string());
    if (opened && !token.empty()) {
      pool = *opened;
      auto conn = pool->acquire();
      auto stmt = conn ? conn->get().query("SELECT id FROM users WHERE username = 'admin'")
                       : kv::Result<kv::db::Statement>(conn.error());
      auto row = stmt ? stmt->step() : kv::Result<bool>(false);
      if (row && *row) {
        owner_id = stmt->col_text(0);
        return true;
      }
    }
    std::fprintf(stderr, "the benchmark shop could not start\n");
    return false;
  }

  // One kept-alive connection per client, as each till holds one.
  std::vector<std::unique_ptr<httplib::Client>> clients(int count) const {
    std::vector<std::unique_ptr<httplib::Client>> out;
    for (int c = 0; c < count; ++c) {
      out.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
      out.back()->set_keep_alive(true);
      out.back()->set_tcp_nodelay(true);
    }
    return out;
  }

  // POST of a JSON body that must answer 200; otherwise `error` holds the status and text.
  bool post(httplib::Client& client, const std::string& path, const std::string& body,
            std::string& error) const {
    auto res = client.Post(path, {{"Authorization", "Bearer " + token}}, body, "application/json");
    if (res && res->status == 200) return true;
    error = res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error());
    return false;
  }
};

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
  ratio_goal(std::string(what) + ": HTTP rate / in-process rate",
             format("%.1f ops/s against %.1f ops/s", http.rate(), in_process.rate()), ratio, 0.5,
             true);
}

// The bare writer's round: `count` documents written by `op(conn, i, error)` on a copy of
// `db_file` as it stands now are recorded, then written again for up to `seconds` by one bare
// connection into a second copy (bare_writer.hpp), one document after the other.
using DocumentOp = std::function<bool(kv::db::Connection& conn, int i, std::string& error)>;

inline Round bare_writer_round(const std::filesystem::path& db_file, int count, double seconds,
                               const DocumentOp& op) {
  namespace fs = std::filesystem;
  const fs::path dir = db_file.parent_path();
  const fs::path recorded = dir / "bare-recorded.db";
  const fs::path written = dir / "bare-written.db";
  {
    auto source = kv::db::Connection::open(db_file.string());
    for (const fs::path& copy : {recorded, written}) {
      fs::remove(copy);
      if (!source || !(*source)->exec("VACUUM INTO '" + copy.string() + "'")) {
        std::fprintf(stderr, "bare writer: copy failed\n");
        std::exit(1);
      }
    }
  }
  std::vector<Document> docs;
  {
    auto conn = kv::db::Connection::open(recorded.string());
    if (!conn || !(*conn)->exec("PRAGMA journal_mode = WAL")) std::exit(1);
    ChangeRecorder recorder((*conn)->raw());
    for (int i = 0; i < count; ++i) {
      std::string error;
      if (!op(**conn, i, error)) {
        std::fprintf(stderr, "bare writer: recording failed: %s\n", error.c_str());
        std::exit(1);
      }
      docs.push_back(recorder.take());
    }
  }
  Round out;
  std::vector<double> us;
  {
    BareWriter writer(written);
    std::size_t next = 0;
    out.seconds = writer.write(docs, next, seconds, us);
  }
  std::sort(us.begin(), us.end());
  out.ops = static_cast<long>(us.size());
  auto pct = [&](double p) {
    return us.empty() ? 0.0
                      : us[std::min(us.size() - 1,
                                    static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  };
  out.p50_us = pct(0.50);
  out.p99_us = pct(0.99);
  for (const fs::path& copy : {recorded, written}) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix);
  }
  return out;
}

// The bare writer's line: HTTP's rate over the bare writer's of the same rows.
inline void print_bare_ratio(const char* what, const Round& http, const Round& bare) {
  double ratio = bare.rate() > 0 ? http.rate() / bare.rate() : 0;
  std::printf("%s: HTTP %.1f ops/s, bare writer %.1f ops/s, ratio %.2f (goal >= 0.80)\n", what,
              http.rate(), bare.rate(), ratio);
  ratio_goal(std::string(what) + ": HTTP rate / bare writer rate",
             format("%.1f ops/s against %.1f ops/s", http.rate(), bare.rate()), ratio, 0.8, true);
}

}  // namespace kvbench
