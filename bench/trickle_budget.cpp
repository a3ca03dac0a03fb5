// The body budget under a trickle attack, on the real server with its default budget (1 GiB):
// 530 connections announcing 2 MiB login bodies, 530 sending 64 KiB login bodies at 1.5 KiB a
// second, and a cashier's token trickling 200 bodies of 2 MiB from one address. Meanwhile the
// owner uploads a 3 MB picture and imports a 100 KiB document, each timed beside the same
// request on the quiet server and beside a bare loopback POST of the same size, in the same
// run. Printed: how the attackers were answered, how long the trickles lasted, the server's
// resident size, and the owner's answers with their ratios.
//
//   bench_trickle_budget
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare.hpp"
#include "core/util/base64.hpp"
#include "goal.hpp"
#include "memory_sampler.hpp"
#include "support/auth.hpp"
#include "support/picture.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLargeLogins = 530;
constexpr int kTrickledLogins = 530;
constexpr int kCashierBodies = 200;
// At this pace a 64 KiB body needs about 65536 / 1536 = 43 rounds, and a 2 MiB one 1366, over 22
// minutes. The latter cannot finish inside the 120 s wait in main.
constexpr std::size_t kTricklePiece = 1536;  // bytes a second

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The length is only announced here; callers send as much of the body as they like, which is how a
// connection can promise 2 MiB and deliver one byte. An empty token leaves the Authorization
// header out.
std::string post_head(const std::string& path, const std::string& token, std::size_t length) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

struct Timed {
  int status = 0;
  double ms = 0;
};

// Holds the server by reference, so the server must outlive it. The same bodies serve the quiet
// and the attacked runs, which keeps their times comparable.
struct OwnerWork {
  const kvtest::Server& server;
  std::string token;
  std::string picture_path;
  std::string picture_body;
  std::string import_body;

  Timed picture() const {
    auto start = Clock::now();
    int status = server.post(picture_path, picture_body, token).status;
    return {status, ms_since(start)};
  }
  Timed import() const {
    auto start = Clock::now();
    int status = server.post("/backup/import", import_body, token).status;
    return {status, ms_since(start)};
  }
};

// Takes the fastest of three posts over one client, so a single stall or the cost of the first
// connection does not inflate the baseline.
double bare_post_ms(const kvbench::BareLoopback& bare, std::size_t size) {
  auto client = kvbench::keep_alive_client(bare.port());
  const std::string body(size, ' ');
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    client.Post("/bytes/2", body, "application/json");
    best = std::min(best, ms_since(start));
  }
  return best;
}

// A zero timeout makes poll return at once, and 0 means nothing to read and no hangup. An unread
// answer, a close or an error therefore all count as no longer open.
bool open(const kvtest::RawConnection& conn) {
  pollfd fd{conn.fd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 0;
}

}  // namespace

int main() {
  // The trickles hold 530 + 200 = 730 sockets at once, so the soft descriptor limit goes up to the
  // hard one. This comes before the server starts because a child process inherits the limits in
  // force.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const pid_t pid = server.pid();
  const std::string owner = kvtest::login(server);
  server.post("/users",
              R"({"username":"kasir1","name":"Kasir","role":"kasir","password":"kasir-rahasia"})",
              owner);
  const std::string kasir = kvtest::login(server, "kasir1", "kasir-rahasia");
  auto product = server.post(
      "/products", R"({"name":"Gambar","product_type":"barang","base_unit_name":"pcs"})", owner);
  if (product.status != 200) return 1;
  OwnerWork work{server, owner, "/products/" + product.json().find("id")->as_string() + "/image",
                 R"({"data":")" + kv::base64_encode(kvtest::noise_png(1250, 1250)) + R"("})", ""};
  // Exported only now, so that the document contains the user and product created above.
  work.import_body = server.get("/backup/export", owner).body;
  // Slips the padding in before the last character, so {"a":1} becomes {"a":1,"pad":"ppp..."}.
  // This needs an export that ends in the closing brace of an object with at least one member.
  work.import_body.insert(work.import_body.size() - 1,
                          R"(,"pad":")" + std::string(100 * 1024, 'p') + "\"");

  kvbench::BareLoopback bare;
  const double bare_picture = bare_post_ms(bare, work.picture_body.size());
  const double bare_import = bare_post_ms(bare, work.import_body.size());
  work.picture();  // the first one warms the picture code up
  const Timed quiet_picture = work.picture();
  const Timed quiet_import = work.import();
  const double idle_mb = kvbench::rss_mb(pid);
  // Reset after the warm-up and quiet requests, so the peak printed at the end belongs to the
  // attack phase.
  kvbench::reset_peak(pid);

  // 2 MiB login bodies: answered on their head.
  int large_refused = 0;
  for (int i = 0; i < kLargeLogins; ++i) {
    // Addresses run from .1 to .250 and then repeat: i = 250 is back at .1, so no address carries
    // more than three of the 530 logins.
    kvtest::RawConnection conn(server.port(), "127.0.7." + std::to_string(1 + i % 250));
    // One byte of the body is sent, so a 413 cannot have waited for the rest. A timeout or another
    // status is simply not counted.
    conn.send(post_head("/auth/login", "", 2 * 1024 * 1024) + "{");
    auto res = conn.read_response(5s);
    if (res && res->status == 413) ++large_refused;
  }
  // Logins within the limit and a cashier's large bodies, all trickling.
  std::vector<std::unique_ptr<kvtest::RawConnection>> trickles;
  for (int i = 0; i < kTrickledLogins; ++i) {
    trickles.push_back(std::make_unique<kvtest::RawConnection>(
        server.port(), "127.0.8." + std::to_string(1 + i % 250)));
    trickles.back()->send(post_head("/auth/login", "", 64 * 1024) + "{");
  }
  std::vector<std::unique_ptr<kvtest::RawConnection>> cashier;
  for (int i = 0; i < kCashierBodies; ++i) {
    cashier.push_back(std::make_unique<kvtest::RawConnection>(server.port(), "127.0.6.1"));
    cashier.back()->send(post_head("/pending-sales", kasir, 2 * 1024 * 1024) + "{");
  }
  // Leaves the server time to answer the bodies it refuses before the sockets are sorted below.
  std::this_thread::sleep_for(500ms);
  int cashier_busy = 0;
  for (auto& conn : cashier) {
    if (open(*conn)) {
      // Still unanswered, so it joins the logins and is trickled with them; the slot left in
      // cashier is null.
      trickles.push_back(std::move(conn));
      continue;
    }
    auto res = conn->read_response(1s);
    if (res && res->status == 503) ++cashier_busy;
  }
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  // The thread walks trickles without a lock, so the vector must not change until the join. Main
  // only polls the sockets meanwhile.
  std::thread trickle([&] {
    const std::string piece(kTricklePiece, ' ');
    while (!stop) {
      for (auto& conn : trickles) {
        // MSG_NOSIGNAL keeps a socket the server has closed from killing the process with SIGPIPE,
        // and MSG_DONTWAIT keeps one full buffer from holding up the others. Failed sends are
        // ignored, so finished connections can stay in the list.
        send(conn->fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(1s);
    }
  });
  // Lets a few rounds go out first, so the owner's requests meet trickles already under way.
  std::this_thread::sleep_for(3s);
  const Timed attacked_picture = work.picture();
  const Timed attacked_import = work.import();
  const double during_mb = kvbench::rss_mb(pid);

  double last_closed_ms = 0;
  for (;;) {
    // Nobody reads these sockets, so an answered one stays readable and is not counted as open
    // again on a later pass.
    std::size_t left = std::count_if(trickles.begin(), trickles.end(),
                                     [](const auto& conn) { return open(*conn); });
    if (left == 0 || ms_since(start) > 120000) {
      // Counted from the start of trickling and accurate to about the 250 ms pause. If the wait
      // gives up, this is the 120 s cap and not a closing time.
      last_closed_ms = ms_since(start);
      if (left > 0) std::printf("  %zu trickles still open after 120 s\n", left);
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  stop = true;
  // The join can take about a second while the thread sleeps, and it has to come before trickles
  // is destroyed.
  trickle.join();

  std::printf("%d logins announcing 2 MiB: %d answered 413 on their head\n", kLargeLogins,
              large_refused);
  std::printf(
      "%d logins of 64 KiB and %d of a cashier's 2 MiB bodies from one address (%d answered "
      "503: past its share of the budget) at %.1f KiB/s: the last closed after %.1f s\n",
      kTrickledLogins, kCashierBodies, cashier_busy, kTricklePiece / 1024.0,
      last_closed_ms / 1000.0);
  std::printf("  server resident: %.1f MB idle, %.1f MB during, peak %.1f MB\n", idle_mb, during_mb,
              kvbench::peak_mb(pid));
  // Quiet comes before attacked in the parameters but after it in the printed line. With 30 ms
  // attacked and 20 ms quiet, the first ratio is 1.50.
  auto line = [](const char* what, std::size_t bytes, const Timed& quiet, const Timed& attacked,
                 double bare_ms) {
    std::printf(
        "  %s (%.0f KiB): %d in %.1f ms under attack, %d in %.1f ms quiet, bare loopback "
        "%.1f ms; attacked/quiet %.2f, attacked/bare %.1f\n",
        what, bytes / 1024.0, attacked.status, attacked.ms, quiet.status, quiet.ms, bare_ms,
        attacked.ms / quiet.ms, attacked.ms / bare_ms);
  };
  line("owner's picture upload", work.picture_body.size(), quiet_picture, attacked_picture,
       bare_picture);
  line("owner's import", work.import_body.size(), quiet_import, attacked_import, bare_import);
  // Only statuses decide the goal; the times and ratios are printed for the reader and fail
  // nothing.
  const bool sound = large_refused == kLargeLogins && attacked_picture.status == 200 &&
                     attacked_import.status == 200;
  kvbench::check_goal(
      "no 503 for the owner, every 2 MiB login refused on its head",
      kvbench::format("picture %d, import %d, %d of %d logins refused", attacked_picture.status,
                      attacked_import.status, large_refused, kLargeLogins),
      "all", sound);
  return 0;
}
