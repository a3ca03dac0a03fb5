// What a refused upload costs the real server. A cashier's POST /database/restore announcing
// 200 MiB, and one by a user deactivated after their login, are answered on the head while the
// client pushes its body as fast as the server takes it; the owner's 200 MiB body in a shape
// other than the usual one is refused once its other part passes 64 KiB. Each with the server's
// peak resident size above idle (VmHWM after clear_refs) and its time, beside the usual shape of
// the same size (refused at its end by the base64 check, so read whole) and a bare loopback
// request, measured in the same run.
//
//   bench_refused_upload
#include <chrono>
#include <cstdio>
#include <string>

#include "bare.hpp"
#include "goal.hpp"
#include "memory_sampler.hpp"
#include "support/auth.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBody = 200ull << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string head(const std::string& token, std::uint64_t length) {
  return "POST /database/restore HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Authorization: Bearer " +
         token + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

struct Cost {
  int status = 0;
  double answer_ms = 0;  // from the head to the answer
  double above_idle_mb = 0;
  std::string body;
};

// The head, then the body in 4 MiB pieces for as long as the server takes them.
Cost push(const kvtest::Server& server, const std::string& token, const std::string& start,
          char fill, const std::string& end) {
  const double idle = kvbench::rss_mb(server.pid());
  kvbench::reset_peak(server.pid());
  kvtest::RawConnection conn(server.port());
  const auto t0 = Clock::now();
  conn.send(head(token, start.size() + kBody + end.size()) + start);
  const std::string piece(4 << 20, fill);
  for (std::uint64_t sent = 0; sent < kBody && conn.send(piece); sent += piece.size()) {
  }
  conn.send(end);
  auto res = conn.read_response(120s);
  Cost cost;
  cost.answer_ms = ms_since(t0);
  cost.above_idle_mb = kvbench::peak_mb(server.pid()) - idle;
  if (res) {
    cost.status = res->status;
    cost.body = res->body.substr(0, 80);
  }
  return cost;
}

// Only the head; the answer's time alone.
Cost refused_on_head(const kvtest::Server& server, const std::string& token) {
  const double idle = kvbench::rss_mb(server.pid());
  kvbench::reset_peak(server.pid());
  kvtest::RawConnection conn(server.port());
  const auto t0 = Clock::now();
  conn.send(head(token, kBody) + R"({"pad":"AAAA)");
  auto res = conn.read_response(10s);
  Cost cost;
  cost.answer_ms = ms_since(t0);
  // What follows is read and dropped until the server closes.
  const std::string piece(4 << 20, 'A');
  for (std::uint64_t sent = 0; sent < kBody && conn.send(piece); sent += piece.size()) {
  }
  conn.closed_by_peer(5s);
  cost.above_idle_mb = kvbench::peak_mb(server.pid()) - idle;
  if (res) {
    cost.status = res->status;
    cost.body = res->body;
  }
  return cost;
}

void print(const char* what, const Cost& cost, double bare_ms) {
  std::printf("  %-44s %d \"%s\": answered in %.1f ms (%.1f x bare), peak %.1f MB above idle\n",
              what, cost.status, cost.body.c_str(), cost.answer_ms, cost.answer_ms / bare_ms,
              cost.above_idle_mb);
}

}  // namespace

int main() {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const std::string owner = kvtest::login(server);
  for (const char* user : {"kasir1", "kasir2"}) {
    server.post("/users",
                std::string(R"({"username":")") + user +
                    R"(","name":"Kasir","role":"kasir","password":"kasir-rahasia"})",
                owner);
  }
  const std::string kasir = kvtest::login(server, "kasir1", "kasir-rahasia");
  const std::string gone = kvtest::login(server, "kasir2", "kasir-rahasia");
  auto users = server.get("/users", owner).json();
  for (const auto& user : users.as_array()) {
    if (user.find("username")->as_string() != "kasir2") continue;
    server.put("/users/" + user.find("id")->as_string(), R"({"is_active":false})", owner);
  }

  kvbench::BareLoopback bare;
  auto client = kvbench::keep_alive_client(bare.port());
  double bare_ms = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    client.Get("/bytes/13");
    bare_ms = std::min(bare_ms, ms_since(t0));
  }
  // The usual shape of the same size, read whole; bare: the same bytes to a bare loopback POST.
  double bare_body_ms = 1e9;
  {
    const std::string body(kBody, 'A');
    auto t0 = Clock::now();
    client.Post("/bytes/2", body, "application/json");
    bare_body_ms = ms_since(t0);
  }

  std::printf(
      "POST /database/restore of %llu MiB; bare loopback request %.2f ms, bare %llu MiB "
      "POST %.0f ms\n",
      static_cast<unsigned long long>(kBody >> 20), bare_ms,
      static_cast<unsigned long long>(kBody >> 20), bare_body_ms);
  const Cost cashier = refused_on_head(server, kasir);
  print("a cashier's token:", cashier, bare_ms);
  const Cost deactivated = refused_on_head(server, gone);
  print("a deactivated user's token:", deactivated, bare_ms);
  const Cost usual = push(server, owner, R"({"data_base64":")", 'A', R"(!"})");
  print("the owner, the usual shape:", usual, bare_body_ms);
  const Cost other = push(server, owner, R"({"pad":")", 'A', R"(","data_base64":""})");
  print("the owner, another member of 200 MiB:", other, bare_body_ms);
  const Cost garbage = push(server, owner, "", 'x', "");
  print("the owner, no JSON at all:", garbage, bare_body_ms);
  std::printf("  peak of the other shapes / the usual one: %.2f and %.2f\n",
              other.above_idle_mb / std::max(usual.above_idle_mb, 1.0),
              garbage.above_idle_mb / std::max(usual.above_idle_mb, 1.0));
  const bool answered = cashier.status == 403 && deactivated.status == 401;
  if (!answered) {
    std::fprintf(stderr, "unexpected reply: %d for the cashier, %d for the deactivated user\n",
                 cashier.status, deactivated.status);
    return 1;
  }
  kvbench::memory_goal("a cashier's 200 MiB upload, refused on the head", cashier.above_idle_mb,
                       16);
  kvbench::memory_goal("a deactivated user's 200 MiB upload, refused on the head",
                       deactivated.above_idle_mb, 16);
  kvbench::check_goal(
      "another member of 200 MiB, beside the usual shape",
      kvbench::format("%.1f MB against %.1f MB", other.above_idle_mb, usual.above_idle_mb),
      "<= usual + 16 MB", other.above_idle_mb <= usual.above_idle_mb + 16);
  kvbench::check_goal(
      "no JSON at all, beside the usual shape",
      kvbench::format("%.1f MB against %.1f MB", garbage.above_idle_mb, usual.above_idle_mb),
      "<= usual + 16 MB", garbage.above_idle_mb <= usual.above_idle_mb + 16);
  return 0;
}
