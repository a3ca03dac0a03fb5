// Load on GET /health over keep-alive connections, loopback only: starts kelvarind-server on a
// free port with a temporary data folder, then for each client count every client sends its
// requests one after the other on its own connection for a fixed time (or request count).
// Reports requests per second and latency percentiles.
//
//   bench_health_load [--seconds S] [--max-requests N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Child {
  pid_t pid = -1;
  int port = 0;
};

Child start_server(const fs::path& data_dir) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execl(KV_SERVER_BIN, KV_SERVER_BIN, "--data-dir", data_dir.c_str(), "--bind", "127.0.0.1",
          "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos) {
    pollfd pfd{out[0], POLLIN, 0};
    if (poll(&pfd, 1, 60000) <= 0) break;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.find("listening") == std::string::npos || colon == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, std::atoi(line.c_str() + colon + 1)};
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// Sends one GET /health and reads the answer whole (head and Content-Length body).
bool one_request(int fd, std::string& buffer) {
  static const std::string kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kRequest.size())) {
    return false;
  }
  char chunk[4096];
  for (;;) {
    auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto at = buffer.find("Content-Length: ");
      std::size_t length = at == std::string::npos || at > end
                               ? 0
                               : std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
      if (buffer.size() >= end + 4 + length) {
        bool ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0;
        buffer.erase(0, end + 4 + length);
        return ok;
      }
    }
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

struct Outcome {
  std::vector<double> latencies_us;
  long failures = 0;
};

void run_round(int port, int clients, double seconds, long max_requests) {
  std::vector<Outcome> outcomes(static_cast<std::size_t>(clients));
  std::atomic<long> issued{0};
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Outcome& out = outcomes[static_cast<std::size_t>(c)];
      int fd = connect_to(port);
      if (fd < 0) {
        ++out.failures;
        return;
      }
      std::string buffer;
      while (Clock::now() < deadline && issued.fetch_add(1) < max_requests) {
        auto t = Clock::now();
        if (!one_request(fd, buffer)) {
          ++out.failures;
          close(fd);
          fd = connect_to(port);
          buffer.clear();
          if (fd < 0) return;
          continue;
        }
        out.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  long failures = 0;
  for (auto& o : outcomes) {
    all.insert(all.end(), o.latencies_us.begin(), o.latencies_us.end());
    failures += o.failures;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    return all[std::min(all.size() - 1,
                        static_cast<std::size_t>(p * static_cast<double>(all.size())))];
  };
  std::printf(
      "%3d clients: %8zu requests in %5.2f s = %9.0f req/s; latency p50 %7.0f us, p99 %7.0f us, "
      "max %7.0f us; failures %ld\n",
      clients, all.size(), elapsed, static_cast<double>(all.size()) / elapsed, pct(0.50), pct(0.99),
      all.empty() ? 0.0 : all.back(), failures);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  long max_requests = 2'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
    if (arg == "--max-requests") max_requests = std::atol(argv[i + 1]);
  }
  fs::path dir = fs::temp_directory_path() / ("kv-load-" + std::to_string(getpid()));
  Child server = start_server(dir);
  if (server.pid < 0) {
    std::fprintf(stderr, "kelvarind-server did not start\n");
    return 1;
  }
  std::printf("GET /health over keep-alive connections, %.0f s per round\n", seconds);
  for (int clients : {8, 64}) run_round(server.port, clients, seconds, max_requests);
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
