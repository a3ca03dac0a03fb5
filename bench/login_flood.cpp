// The tills during a flood of wrong logins, on the real server: 64 strangers try unknown names
// from rotating addresses (no hold stops them) for as long as the measures take. Meanwhile a
// till asks GET /customers every 100 ms and the owner logs in now and then, each timed beside
// the same request on the quiet server and beside a bare loopback GET of the same size, in the
// same run. Run it under `taskset -c 0,1` to see a small shop's server PC.
//
//   bench_login_flood
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bare.hpp"
#include "support/auth.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kStrangers = 64;
constexpr int kTillRequests = 60;
constexpr int kOwnerLogins = 6;
// The goals: the flood may make a till's request and the owner's login this much slower.
constexpr double kTillGoal = 3;
constexpr double kOwnerGoal = 3;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A login from `address`; its status (0: no answer within two minutes).
int login_from(int port, const std::string& address, const std::string& username,
               const std::string& password) {
  kvtest::RawConnection conn(port, address);
  const std::string body = R"({"username":")" + username + R"(","password":")" + password + "\"}";
  if (!conn.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 "Content-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body)) {
    return 0;
  }
  auto res = conn.read_response(120s);
  return res ? res->status : 0;
}

struct Times {
  std::vector<double> ms;
  int failed = 0;
  double at(double share) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * sorted.size()))];
  }
};

Times till_requests(const kvtest::Server& server, const std::string& token) {
  Times t;
  for (int i = 0; i < kTillRequests; ++i) {
    const auto start = Clock::now();
    const int status = server.get("/customers", token).status;
    t.ms.push_back(ms_since(start));
    if (status != 200) ++t.failed;
    std::this_thread::sleep_for(100ms);
  }
  return t;
}

Times owner_logins(const kvtest::Server& server) {
  Times t;
  for (int i = 0; i < kOwnerLogins; ++i) {
    const auto start = Clock::now();
    const int status =
        login_from(server.port(), "127.0.0.1", kvtest::kAdminUser, kvtest::kAdminPassword);
    t.ms.push_back(ms_since(start));
    if (status != 200) ++t.failed;
    std::this_thread::sleep_for(500ms);
  }
  return t;
}

void goal(const char* what, double figure_ms, double quiet_ms, double limit) {
  const double ratio = quiet_ms > 0 ? figure_ms / quiet_ms : 0;
  std::printf("KV-GOAL\tlogin_flood\t%s\t%.1f ms (quiet %.1f ms)\t%.2f\t<=%.0f\t%s\n", what,
              figure_ms, quiet_ms, ratio, limit, ratio <= limit ? "met" : "missed");
}

}  // namespace

int main() {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const std::string token = kvtest::login(server);
  const std::size_t reply_size = server.get("/customers", token).body.size();

  kvbench::BareLoopback bare;
  Times bare_times;
  for (int i = 0; i < kTillRequests; ++i) {
    auto client = kvbench::keep_alive_client(bare.port());
    const auto start = Clock::now();
    auto res = client.Get("/bytes/" + std::to_string(reply_size));
    bare_times.ms.push_back(ms_since(start));
    if (!res || res->status != 200) ++bare_times.failed;
  }

  const Times quiet_till = till_requests(server, token);
  const Times quiet_owner = owner_logins(server);

  std::atomic<bool> stop{false};
  std::atomic<long> refused{0};
  std::atomic<long> unanswered{0};
  std::vector<std::thread> strangers;
  for (int s = 0; s < kStrangers; ++s) {
    strangers.emplace_back([&, s] {
      for (long k = 0; !stop; ++k) {
        const std::string address =
            "127.3." + std::to_string(s) + "." + std::to_string(1 + k % 250);
        const int status = login_from(server.port(), address,
                                      "tamu-" + std::to_string(s) + "-" + std::to_string(k), "x");
        if (status == 401) ++refused;
        if (status == 0) ++unanswered;
      }
    });
  }
  std::this_thread::sleep_for(1s);  // the pool full
  Times flood_owner;
  std::thread owner([&] { flood_owner = owner_logins(server); });
  const Times flood_till = till_requests(server, token);
  owner.join();
  stop = true;
  server.stop();  // the strangers' waiting logins end with it
  for (auto& t : strangers) t.join();

  std::printf("login flood: %d strangers, %ld wrong logins answered 401 while measured\n",
              kStrangers, refused.load());
  std::printf(
      "  GET /customers (%zu bytes): median %.1f ms, 95%% %.1f ms during the flood; "
      "quiet %.1f / %.1f ms; bare loopback GET %.2f / %.2f ms; failed %d + %d\n",
      reply_size, flood_till.at(0.5), flood_till.at(0.95), quiet_till.at(0.5), quiet_till.at(0.95),
      bare_times.at(0.5), bare_times.at(0.95), flood_till.failed + quiet_till.failed,
      bare_times.failed);
  std::printf(
      "  owner's login: median %.0f ms, slowest %.0f ms during the flood; quiet %.0f / "
      "%.0f ms; refused %d + %d\n",
      flood_owner.at(0.5), flood_owner.at(1), quiet_owner.at(0.5), quiet_owner.at(1),
      flood_owner.failed, quiet_owner.failed);
  std::printf("  GET /customers beside the bare loopback GET: quiet %.1fx, flood %.1fx\n",
              quiet_till.at(0.5) / std::max(bare_times.at(0.5), 1e-3),
              flood_till.at(0.5) / std::max(bare_times.at(0.5), 1e-3));
  goal("till GET /customers during the flood, 95th percentile", flood_till.at(0.95),
       quiet_till.at(0.95), kTillGoal);
  goal("owner's login during the flood, median", flood_owner.at(0.5), quiet_owner.at(0.5),
       kOwnerGoal);
  const bool answered =
      flood_till.failed + quiet_till.failed + flood_owner.failed + quiet_owner.failed == 0;
  return answered ? 0 : 1;
}
