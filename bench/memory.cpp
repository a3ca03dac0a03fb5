// Resident memory of the real server: idle, with 200 keep-alive clients, around eight
// concurrent unpaged GET /products over 50,000 products (shop_seed.hpp: two units and two price
// tiers each), and with 100 slow readers of the unpaged list of 20,000 products taking 1 KiB a
// second each.
// Peaks are the kernel's high-water mark, reset before each phase; the ratio set beside the
// list's peak is its growth over what the eight replies weigh themselves.
//
//   bench_memory
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "goal.hpp"
#include "memory_sampler.hpp"
#include "shop_seed.hpp"
#include "support/auth.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kProducts = 50'000;
constexpr int kListClients = 8;
constexpr int kKeepAliveClients = 200;
constexpr int kSlowProducts = 20'000;
constexpr int kSlowReaders = 100;
constexpr auto kSlowFor = 15s;

using kvbench::peak_mb;
using kvbench::reset_peak;
using kvbench::rss_mb;

// Ends the whole process when the write fails, since the figures that follow mean nothing without
// the kProducts rows.
void seed(const std::filesystem::path& db_file) {
  if (auto written = kvbench::write_large_shop(db_file, kProducts); !written) {
    std::fprintf(stderr, "seed: %s\n", written.error().message.c_str());
    std::exit(1);
  }
}

// Opens the connections one by one, has each answered once, and reads memory while all of them are
// still open. A bad answer sets `failed` but does not stop the phase.
void keep_alive_clients(const kvtest::Server& server, bool& failed) {
  pid_t pid = server.pid();
  reset_peak(pid);
  std::vector<std::unique_ptr<kvtest::RawConnection>> clients;
  for (int i = 0; i < kKeepAliveClients; ++i) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port());
    bool ok = conn->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reading the reply means the connection has been served and is idle when memory is read, not
    // still waiting for its answer.
    auto res = ok ? conn->read_response(5s) : std::nullopt;
    if (!res || res->status != 200) failed = true;
    // The vector keeps every connection open until the function returns; without it each would end
    // with its loop step and nothing would be held.
    clients.push_back(std::move(conn));
  }
  std::this_thread::sleep_for(500ms);
  double held = rss_mb(pid);
  std::printf("%d keep-alive clients: %.1f MB resident (peak %.1f MB)\n", kKeepAliveClients, held,
              peak_mb(pid));
  // Judges the process's whole resident memory, not its growth over idle, by the larger of the
  // settled figure and the peak.
  kvbench::memory_goal(std::to_string(kKeepAliveClients) + " keep-alive clients: peak resident",
                       std::max(held, peak_mb(pid)), 60);
}

// One lone request gives the reference size and time; then eight threads ask for the same list
// together, and each reply must match that size.
void unpaged_lists(const kvtest::Server& server, const std::string& token, bool& failed) {
  pid_t pid = server.pid();
  const std::string request =
      "GET /products HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  // One list first, for its size and time alone.
  std::size_t reply_bytes = 0;
  auto t0 = Clock::now();
  {
    kvtest::RawConnection conn(server.port());
    auto res = conn.send(request) ? conn.read_response(120s) : std::nullopt;
    if (!res || res->status != 200) failed = true;
    if (res) reply_bytes = res->body.size();
  }
  double one_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // The baseline and the peak reset wait until the lone list is over, so that its own peak is not
  // counted as the eight clients' growth.
  std::this_thread::sleep_for(1s);
  double before = rss_mb(pid);
  reset_peak(pid);

  std::vector<std::thread> clients;
  // Sized before the threads start: each writes only its own slot, so the times need no lock and
  // the vector never moves under them.
  std::vector<Clock::time_point> done(kListClients);
  auto start = Clock::now();
  for (int c = 0; c < kListClients; ++c) {
    clients.emplace_back([&, c] {
      kvtest::RawConnection conn(server.port());
      auto res = conn.send(request) ? conn.read_response(300s) : std::nullopt;
      // The size check catches a 200 whose list is shorter or longer than the lone one.
      if (!res || res->status != 200 || res->body.size() != reply_bytes) failed = true;
      done[c] = Clock::now();
    });
  }
  for (auto& t : clients) t.join();
  // The threads finish in any order, so the latest stamp marks the last reply; the wait below
  // counts from it, not from the joins.
  auto last = *std::max_element(done.begin(), done.end());
  double all_ms = std::chrono::duration<double, std::milli>(last - start).count();
  double top = peak_mb(pid);
  // Resident memory in the second after the last reply.
  double after = 0;
  while (Clock::now() < last + 1s) {
    std::this_thread::sleep_for(100ms);
    // Each sample replaces the one before, so the figure kept is the last, taken about a second
    // after the last reply.
    after = rss_mb(pid);
  }
  // For example, replies of 10 MB each weigh 80 MB together; growth from 50 to 170 MB is then 120
  // / 80, printed as 1.50.
  double replies_mb = kListClients * static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  std::printf("unpaged GET /products over %d products: %.1f MB reply, %.0f ms alone\n", kProducts,
              static_cast<double>(reply_bytes) / (1024.0 * 1024.0), one_ms);
  std::printf(
      "%d at once: all answered in %.0f ms; resident %.1f MB before, peak %.1f MB, "
      "%.1f MB one second after the last reply\n",
      kListClients, all_ms, before, top, after);
  std::printf("  peak growth / the %d replies' own size: %.2f\n", kListClients,
              (top - before) / replies_mb);
  kvbench::memory_goal(
      std::to_string(kListClients) + " unpaged product lists at once: peak resident", top, 400);
  kvbench::memory_goal(
      std::to_string(kListClients) + " unpaged product lists: resident 1 s after the last reply",
      after, 100);
}

// Every reader asks for the whole list and then takes 1 KiB a second; the server's peak over its
// idle figure is what the readers cost it. Beside it, what the replies weigh themselves.
void slow_readers(const kvtest::Server& server, const std::string& token, bool& failed) {
  pid_t pid = server.pid();
  const std::string request =
      "GET /products HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  std::size_t reply_bytes = 0;
  {
    kvtest::RawConnection conn(server.port());
    auto res = conn.send(request) ? conn.read_response(120s) : std::nullopt;
    if (!res || res->status != 200) failed = true;
    if (res) reply_bytes = res->body.size();
  }
  std::this_thread::sleep_for(1s);
  double idle = rss_mb(pid);
  reset_peak(pid);
  std::vector<std::unique_ptr<kvtest::RawConnection>> readers;
  for (int i = 0; i < kSlowReaders; ++i) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port());
    int small = 4096;
    // A small receive buffer keeps the client's kernel from soaking up much of the reply, so the
    // unread rest has to wait on the server's side.
    setsockopt(conn->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!conn->send(request)) failed = true;
    readers.push_back(std::move(conn));
  }
  std::size_t taken = 0;
  // One pass takes at most 1 KiB from each reader and then sleeps a second, so 15 s allow at most
  // 15 passes, or 1,500 KiB from 100 readers.
  for (auto until = Clock::now() + kSlowFor; Clock::now() < until;) {
    for (auto& conn : readers) {
      char buf[1024];
      // Does not block: a reader with nothing waiting is passed over, so it cannot hold up the
      // others' pace.
      ssize_t n = recv(conn->fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) taken += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(1s);
  }
  double top = peak_mb(pid);
  double replies_mb = kSlowReaders * static_cast<double>(reply_bytes) / (1024.0 * 1024.0);
  std::printf(
      "%d slow readers (1 KiB/s) of the unpaged GET /products over %d products (%.1f MB "
      "each) for %lld s: idle %.1f MB, peak %.1f MB, %.1f MB above idle; %zu KiB read\n",
      kSlowReaders, kSlowProducts, static_cast<double>(reply_bytes) / (1024.0 * 1024.0),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSlowFor).count()),
      idle, top, top - idle, taken / 1024);
  std::printf("  peak growth / the %d replies' own size: %.3f\n", kSlowReaders,
              (top - idle) / replies_mb);
  // Unlike the other goals, this one limits the growth over idle, not the whole resident figure.
  kvbench::memory_goal(std::to_string(kSlowReaders) + " slow readers: peak above idle", top - idle,
                       400);
  // Drops the readers with their replies mostly unread, then checks that the server still answers
  // a new request.
  readers.clear();
  if (server.request("GET", "/health").status != 200) failed = true;
}

}  // namespace

int main() {
  // Shared by the three phases and never set back, so a failed request still lets the later phases
  // print their figures before the exit code tells.
  bool failed = false;
  {
    kvtest::TempDir dir;
    kvtest::Server server(dir.path());
    std::this_thread::sleep_for(1s);
    std::printf("idle after start: %.1f MB resident\n", rss_mb(server.pid()));
    keep_alive_clients(server, failed);
  }
  {
    kvtest::TempDir dir;
    { kvtest::Server first(dir.path()); }  // the first start creates the schema
    // Written between two servers: the braces above end the first, and the next one starts on the
    // filled file.
    seed(dir.path() / "kelvarind.db");
    kvtest::Server server(dir.path());
    std::string token = kvtest::login(server);
    std::this_thread::sleep_for(500ms);
    std::printf("idle with %d products: %.1f MB resident\n", kProducts, rss_mb(server.pid()));
    unpaged_lists(server, token, failed);
  }
  {
    // A new folder and server process, so nothing the larger shop left in memory counts towards
    // the slow readers' idle figure.
    kvtest::TempDir dir;
    { kvtest::Server first(dir.path()); }
    if (auto written = kvbench::write_large_shop(dir.path() / "kelvarind.db", kSlowProducts);
        !written) {
      std::fprintf(stderr, "seed: %s\n", written.error().message.c_str());
      return 1;
    }
    kvtest::Server server(dir.path());
    std::string token = kvtest::login(server);
    slow_readers(server, token, failed);
  }
  if (failed) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  return 0;
}
