// Load on GET /health, then on GET /auth/me (the token, the user row, a worker) and GET
// /settings (a worker and a pooled connection, no token) over keep-alive connections, loopback
// only, beside a bare Beast server measured in the same run: a child process with as many I/O
// threads (one event loop each) as the real engine, whose Beast parser reads each request and which
// answers the bytes the real server answered to that target (taken once before the rounds),
// without a router, request records, deadlines or a worker pool. Every answer of either server
// must carry the real server's body.
// kelvarind-server runs on a free port with a temporary data folder. For each client count every
// client sends its requests one after the other on its own connection for a fixed time; the two
// servers take turns, twice each, and the better round of each counts. A failed request is a fault,
// and the program ends non-zero when one happens.
//
//   bench_health_load [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "goal.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Child {
  pid_t pid = -1;
  int port = 0;
};

// Reads the port from the first line the child writes ("...:PORT").
Child wait_for_port(pid_t pid, int fd) {
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 60000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  auto colon = line.rfind(':');
  if (colon == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, std::atoi(line.c_str() + colon + 1)};
}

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
  return wait_for_port(pid, out[0]);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

// The bare server: Beast's parser reads each request, and the bytes the real server answered
// to its target, taken once before the rounds, go back; nothing else.
std::map<std::string, std::string, std::less<>> g_answers;

const std::string& answer_for(std::string_view target) {
  auto found = g_answers.find(target);
  return found != g_answers.end() ? found->second : g_answers.at("/health");
}

class BareSession : public std::enable_shared_from_this<BareSession> {
 public:
  explicit BareSession(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  void read() {
    parser_.emplace();
    bhttp::async_read(
        socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return;
          asio::async_write(self->socket_, asio::buffer(answer_for(self->parser_->get().target())),
                            [self](beast::error_code ec, std::size_t) {
                              if (!ec) self->read();
                            });
        });
  }

 private:
  asio::ip::tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
};

// One event loop per thread, connections dealt round robin, as the engine runs them.
void bare_accept(asio::ip::tcp::acceptor& acceptor,
                 std::vector<std::unique_ptr<asio::io_context>>& loops, std::size_t next) {
  acceptor.async_accept(
      *loops[next % loops.size()],
      [&acceptor, &loops, next](beast::error_code ec, asio::ip::tcp::socket socket) {
        if (!ec) {
          socket.set_option(asio::ip::tcp::no_delay(true));
          std::make_shared<BareSession>(std::move(socket))->read();
        }
        bare_accept(acceptor, loops, next + 1);
      });
}

Child start_bare_server(int io_threads) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (int i = 0; i < io_threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    asio::ip::tcp::acceptor acceptor(*loops.front(), {asio::ip::make_address("127.0.0.1"), 0});
    bare_accept(acceptor, loops, 0);
    dprintf(out[1], "bare Beast server on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
    close(out[1]);
    std::vector<std::thread> threads;
    for (auto& loop : loops) {
      threads.emplace_back([loop = loop.get()] {
        auto keep_running = asio::make_work_guard(*loop);
        loop->run();
      });
    }
    for (auto& t : threads) t.join();
    _exit(0);
  }
  close(out[1]);
  return wait_for_port(pid, out[0]);
}

void stop(Child& child) {
  if (child.pid <= 0) return;
  kill(child.pid, SIGTERM);
  waitpid(child.pid, nullptr, 0);
  child.pid = -1;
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

// A request and the body that both servers must answer it with.
struct Request {
  std::string text;
  std::string body;
};

// Sends one request and reads the answer whole (head and Content-Length body): a 200 whose body
// is the one expected; the whole answer goes to `answer` when given.
bool one_request(int fd, std::string& buffer, const Request& request,
                 std::string* answer = nullptr) {
  if (send(fd, request.text.data(), request.text.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.text.size())) {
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
        bool ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0 &&
                  (answer || buffer.compare(end + 4, length, request.body) == 0);
        if (answer) *answer = buffer.substr(0, end + 4 + length);
        buffer.erase(0, end + 4 + length);
        return ok;
      }
    }
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

struct Round {
  double rate = 0;  // requests per second
  double p50_us = 0, p99_us = 0, max_us = 0;
  long failures = 0;
};

Round run_round(int port, int clients, double seconds, const Request& request) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<long> failures(static_cast<std::size_t>(clients), 0);
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      long& failed = failures[static_cast<std::size_t>(c)];
      int fd = connect_to(port);
      std::string buffer;
      while (fd >= 0 && Clock::now() < deadline) {
        auto t = Clock::now();
        if (!one_request(fd, buffer, request)) {
          ++failed;
          close(fd);
          fd = connect_to(port);
          buffer.clear();
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
      if (fd < 0) ++failed;
      if (fd >= 0) close(fd);
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  Round round;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    round.failures += failures[c];
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    return all[std::min(all.size() - 1,
                        static_cast<std::size_t>(p * static_cast<double>(all.size())))];
  };
  round.rate = static_cast<double>(all.size()) / elapsed;
  round.p50_us = pct(0.50);
  round.p99_us = pct(0.99);
  round.max_us = all.empty() ? 0.0 : all.back();
  return round;
}

void print(const char* who, int clients, const Round& r) {
  std::printf(
      "%-16s %3d clients: %9.0f req/s; latency p50 %6.0f us, p99 %6.0f us, max %7.0f us; "
      "failures %ld\n",
      who, clients, r.rate, r.p50_us, r.p99_us, r.max_us, r.failures);
}

// The owner's token from POST /auth/login (the first owner's default password).
std::string owner_token(int port) {
  const std::string body = R"({"username":"admin","password":"quxle947"})";
  const std::string request =
      "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = connect_to(port);
  if (fd < 0) return "";
  std::string got;
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char chunk[4096];
  std::size_t at;
  while ((at = got.find("\"token\":\"")) == std::string::npos ||
         got.find('"', at + 9) == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  if (at == std::string::npos) return "";
  return got.substr(at + 9, got.find('"', at + 9) - at - 9);
}

// The real server's whole answer to `request` on a fresh connection; its body becomes what
// both servers must answer. Empty when it is not a 200.
std::string take_answer(int port, Request& request) {
  int fd = connect_to(port);
  if (fd < 0) return "";
  std::string buffer;
  std::string answer;
  bool ok = one_request(fd, buffer, request, &answer);
  close(fd);
  if (!ok) return "";
  request.body = answer.substr(answer.find("\r\n\r\n") + 4);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  fs::path dir = fs::temp_directory_path() / ("kv-load-" + std::to_string(getpid()));
  Child server = start_server(dir);
  const std::string token = server.pid > 0 ? owner_token(server.port) : "";
  Request health{"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""};
  Request me{
      "GET /auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n",
      ""};
  Request settings{"GET /settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""};
  bool answered = server.pid > 0 && !token.empty();
  for (auto [target, request] : {std::pair{"/health", &health}, std::pair{"/auth/me", &me},
                                 std::pair{"/settings", &settings}}) {
    std::string answer = answered ? take_answer(server.port, *request) : "";
    answered = answered && !answer.empty();
    g_answers[target] = std::move(answer);
  }
  if (!answered || health.body != R"({"status":"ok"})") {
    std::fprintf(stderr, "the server did not start, or its owner could not log in and read\n");
    stop(server);
    fs::remove_all(dir);
    return 1;
  }
  // As many I/O threads as the engine runs (a quarter of the cores, 1 to 4).
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  Child bare = start_bare_server(static_cast<int>(std::clamp(cores / 2, 1u, 4u)));
  if (bare.pid < 0) {
    std::fprintf(stderr, "the bare server did not start\n");
    stop(server);
    fs::remove_all(dir);
    return 1;
  }
  std::printf("GET /health over keep-alive connections, %.0f s per round, best of 2\n", seconds);
  long failures = 0;
  for (int clients : {8, 64}) {
    Round best_bare, best_server;
    for (int turn = 0; turn < 2; ++turn) {
      Round b = run_round(bare.port, clients, seconds, health);
      Round s = run_round(server.port, clients, seconds, health);
      failures += b.failures + s.failures;
      if (b.rate > best_bare.rate) best_bare = b;
      if (s.rate > best_server.rate) best_server = s;
    }
    print("bare Beast", clients, best_bare);
    print("kelvarind-server", clients, best_server);
    std::printf("  ratio kelvarind / bare at %d clients: %.2f\n", clients,
                best_server.rate / best_bare.rate);
  }
  std::printf(
      "GET /auth/me and GET /settings beside the bare server answering the same bytes, %.0f s "
      "per round, best of 2\n",
      seconds);
  double me_at_8 = 0;
  for (int clients : {8, 64, 200}) {
    Round best_bare_me, best_bare_settings, best_me, best_settings;
    for (int turn = 0; turn < 2; ++turn) {
      Round bm = run_round(bare.port, clients, seconds, me);
      Round m = run_round(server.port, clients, seconds, me);
      Round bs = run_round(bare.port, clients, seconds, settings);
      Round st = run_round(server.port, clients, seconds, settings);
      failures += bm.failures + m.failures + bs.failures + st.failures;
      if (bm.rate > best_bare_me.rate) best_bare_me = bm;
      if (m.rate > best_me.rate) best_me = m;
      if (bs.rate > best_bare_settings.rate) best_bare_settings = bs;
      if (st.rate > best_settings.rate) best_settings = st;
    }
    if (clients == 8) me_at_8 = best_me.rate;
    print("bare /auth/me", clients, best_bare_me);
    print("GET /auth/me", clients, best_me);
    print("bare /settings", clients, best_bare_settings);
    print("GET /settings", clients, best_settings);
    std::printf("  ratio /auth/me / bare at %d clients: %.3f; /settings / bare: %.3f\n", clients,
                best_me.rate / best_bare_me.rate, best_settings.rate / best_bare_settings.rate);
    if (clients != 8 && me_at_8 > 0) {
      kvbench::ratio_goal("GET /auth/me at " + std::to_string(clients) + " clients / at 8 clients",
                          kvbench::format("%.0f/s against %.0f/s", best_me.rate, me_at_8),
                          best_me.rate / me_at_8, 0.7, true);
    }
  }
  stop(server);
  stop(bare);
  fs::remove_all(dir);
  if (failures > 0) {
    std::fprintf(stderr, "%ld failed requests (or answers other than the one expected)\n",
                 failures);
    return 1;
  }
  return 0;
}
