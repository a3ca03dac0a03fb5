// Logins per second through the real server (bcrypt at cost 12 dominates), and for comparison
// the token check of a protected route. Loopback only; the server runs in a temporary folder.
// Each is timed beside its bare parts in the same run: the bcrypt check of the same password
// in-process, and a bare loopback request carrying a reply of the same size.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bare.hpp"
#include "core/auth/passwords.hpp"
#include "core/db/sqlite.hpp"
#include "goal_reporter.hpp"

namespace fs = std::filesystem;

namespace {

const char* kLoginBody = R"({"username":"kasir1","password":"kasir123"})";

struct BenchServer {
  fs::path dir;
  pid_t pid = -1;
  int port = 0;
  std::string token;
  std::string hash;  // the stored hash of kasir1, for the bare check
};

BenchServer g_server;
kvbench::BareLoopback* g_loopback = nullptr;

bool start_server() {
  char pattern[] = "/tmp/kv-login-bench-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  g_server.dir = pattern;
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_server.pid = fork();
  if (g_server.pid == 0) {
    // The server never outlives the benchmark, even one that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    close(fds[0]);
    execl(KV_SERVER_BIN, KV_SERVER_BIN, "--data-dir", pattern, "--bind", "127.0.0.1", "--port", "0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  auto colon = line.rfind(':');
  if (line.find("listening") == std::string::npos || colon == std::string::npos) return false;
  g_server.port = std::atoi(line.c_str() + colon + 1);

  auto conn = kv::db::Connection::open((g_server.dir / "kelvarind.db").string());
  auto hash = kv::auth::hash_password("kasir123");
  if (!conn || !hash) return false;
  g_server.hash = *hash;
  auto added = (*conn)->execute(
      "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, ?, ?, ?)",
      "bench-kasir", "kasir1", *hash, "Kasir Satu", "kasir");
  if (!added) return false;

  httplib::Client cli("127.0.0.1", g_server.port);
  auto res = cli.Post("/auth/login", kLoginBody, "application/json");
  if (!res || res->status != 200) return false;
  auto at = res->body.find("\"token\":\"");
  if (at == std::string::npos) return false;
  at += 9;
  g_server.token = res->body.substr(at, res->body.find('"', at) - at);
  return true;
}

void stop_server() {
  if (g_server.pid > 0) {
    kill(g_server.pid, SIGTERM);
    waitpid(g_server.pid, nullptr, 0);
  }
  std::error_code ec;
  if (!g_server.dir.empty()) fs::remove_all(g_server.dir, ec);
}

// The real request with `method` and `body` against its bare parts: the bcrypt check of
// `password`, the one the body carries (when given), and a loopback request of the same sizes.
// Both must answer as the server did: the check true for a 200 and false for a refusal, the
// loopback request as many bytes as the reply. `failing`: each iteration
// is followed, untimed, by the same user's good login, which clears the failures, so that the
// failed-login throttle (five for one name and address) never answers in place of the check.
void run_case(benchmark::State& state, const char* method, const std::string& path,
              std::string body, int want_status, const char* password, bool failing = false) {
  httplib::Client server = kvbench::keep_alive_client(g_server.port);
  httplib::Client loopback = kvbench::keep_alive_client(g_loopback->port());
  httplib::Headers headers{{"Authorization", "Bearer " + g_server.token}};
  auto send = [&](httplib::Client& to, const std::string& target) {
    return std::string(method) == "POST" ? to.Post(target, headers, body, "application/json")
                                         : to.Get(target, headers);
  };
  auto first = send(server, path);
  if (!first || first->status != want_status) {
    state.SkipWithError("unexpected reply");
    return;
  }
  if (failing) server.Post("/auth/login", kLoginBody, "application/json");
  const std::string bytes_path = "/bytes/" + std::to_string(first->body.size());
  const std::size_t reply_size = first->body.size();
  const bool accepted = want_status == 200;
  kvbench::RatioTimer timer;
  bool ok = true;
  std::string why;
  for (auto _ : state) {
    timer.real(state, [&] {
      auto res = send(server, path);
      ok = res && res->status == want_status;
      if (!ok)
        why = "the server answered " +
              (res ? std::to_string(res->status) + " " + res->body : "nothing");
    });
    if (password) {
      timer.bare("bcrypt", [&] {
        if (kv::auth::verify_password(password, g_server.hash) != accepted) {
          ok = false;
          why = "the bare bcrypt check answered otherwise";
        }
      });
    }
    timer.bare("loopback", [&] {
      auto res = send(loopback, bytes_path);
      if (!res || res->status != 200 || res->body.size() != reply_size) {
        ok = false;
        why = "the bare loopback request did not carry the reply's size";
      }
    });
    if (failing) {
      state.PauseTiming();
      auto res = server.Post("/auth/login", kLoginBody, "application/json");
      if (!res || res->status != 200) {
        ok = false;
        why = "the good login after a failed one was refused";
      }
      state.ResumeTiming();
    }
    if (!ok) {
      state.SkipWithError(why.substr(0, 200).c_str());
      break;
    }
  }
  timer.report(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_Login(benchmark::State& state) {
  run_case(state, "POST", "/auth/login", kLoginBody, 200, "kasir123");
}
BENCHMARK(BM_Login)->Iterations(12)->Threads(1)->Threads(4)->Threads(8)->UseManualTime();

// Same cost as an unknown user: the check always runs.
void BM_LoginWrongPassword(benchmark::State& state) {
  run_case(state, "POST", "/auth/login", R"({"username":"kasir1","password":"kasir124"})", 401,
           "kasir124", /*failing=*/true);
}
BENCHMARK(BM_LoginWrongPassword)->Iterations(12)->Threads(4)->UseManualTime();

void BM_TokenCheck(benchmark::State& state) {
  run_case(state, "GET", "/role-permissions", "", 200, nullptr);
}
BENCHMARK(BM_TokenCheck)->Iterations(2000)->Threads(1)->Threads(4)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kvbench::BareLoopback loopback;
  g_loopback = &loopback;
  if (!start_server()) {
    std::fprintf(stderr, "could not start the server\n");
    stop_server();
    return 1;
  }
  kvbench::GoalReporter reporter({});
  int code = kvbench::run_benchmarks(reporter);
  stop_server();
  return code;
}
