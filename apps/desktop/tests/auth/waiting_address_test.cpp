// Addresses that have been trying names (twenty failures) through the real server: a name
// that is no user's, a name in other letters and an inactive user's answer as a user's wrong
// password does, in status, text, headers and time, quiet or beside a flood of logins; a
// user's name there still gets in, its right password not held.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/auth.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"
#include "users.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kAddress = "127.0.5.5";

struct Answer {
  int status = 0;
  std::string body;
  bool retry_after = false;
  Clock::duration took{};
};

Answer login_from(int port, const std::string& username, const std::string& password,
                  const std::string& address = kAddress) {
  std::string body = "{\"username\":";
  kv::json::append_quoted(body, username);
  body += ",\"password\":";
  kv::json::append_quoted(body, password);
  body += "}";
  kvtest::RawConnection conn(port, address);
  const auto sent = Clock::now();
  if (!conn.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 "Content-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body)) {
    return {};
  }
  auto res = conn.read_response(120s);
  if (!res) return {};
  return {res->status, res->body, res->header("Retry-After").has_value(), Clock::now() - sent};
}

Clock::duration median(std::vector<Clock::duration> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<Clock::duration> sorted_copy(std::vector<Clock::duration> times) {
  std::sort(times.begin(), times.end());
  return times;
}

TEST(WaitingAddress, TellsNoUserNameFromAnother) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const int port = server.port();
  kvtest::add_user(dir.path(), "kasira", "kasir-rahasia", "kasir");
  kvtest::add_user(dir.path(), "lama", "lama-rahasia", "manager", false);

  // Twenty names that are nobody's: from here on the address waits.
  std::vector<std::thread> sprayers;
  for (int t = 0; t < 4; ++t) {
    sprayers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(login_from(port, "tamu-" + std::to_string(t * 5 + i), "123456").status, 401);
      }
    });
  }
  for (auto& t : sprayers) t.join();

  std::vector<Clock::duration> users;
  std::vector<Clock::duration> others;
  int stranger = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Two wrong passwords a user, then the right one (which clears the name's own count).
    for (const auto& [name, password] :
         {std::pair{kvtest::kAdminUser, kvtest::kAdminPassword},
          std::pair{std::string("kasira"), std::string("kasir-rahasia")}}) {
      for (int i = 0; i < 2; ++i) {
        Answer wrong = login_from(port, name, "tebakan-" + std::to_string(i));
        EXPECT_EQ(wrong.status, 401) << name << ": " << wrong.body;
        EXPECT_EQ(wrong.body, "Username atau password salah");
        EXPECT_FALSE(wrong.retry_after);
        users.push_back(wrong.took);
      }
      EXPECT_EQ(login_from(port, name, password).status, 200) << name;
    }
    // Each such name fewer than five times, as a guesser's list would go.
    for (const std::string& name :
         {"tidakada-" + std::to_string(stranger++), "tidakada-" + std::to_string(stranger++),
          std::string("Admin"), std::string("lama")}) {
      Answer other = login_from(port, name, "tebakan");
      EXPECT_EQ(other.status, 401) << name << ": " << other.body;
      EXPECT_EQ(other.body, "Username atau password salah") << name;
      EXPECT_FALSE(other.retry_after) << name;
      others.push_back(other.took);
    }
  }
  // A timer stands in for the check: none of these answers comes early, beside the checked
  // ones (the bound leaves the machine's noise room: a hash takes hundreds of milliseconds).
  const Clock::duration checked = median(users);
  const Clock::duration fastest = *std::min_element(others.begin(), others.end());
  EXPECT_GE(fastest, checked / 2) << "fastest unchecked " << ms(fastest) << " ms, checked median "
                                  << ms(checked) << " ms";
  EXPECT_GE(median(others), checked / 2);
  std::printf(
      "wrong password of a user: median %.0f ms; other names: median %.0f ms, fastest %.0f ms\n",
      ms(checked), ms(median(others)), ms(fastest));

  // Names that are no user's wait for their own failures as a user's name does.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login_from(port, "tidakada-x", "salah").status, 401);
  Answer fifth = login_from(port, "tidakada-x", "salah");
  EXPECT_EQ(fifth.status, 401);
  Answer held = login_from(port, "tidakada-x", "salah");
  EXPECT_EQ(held.status, 429) << held.body;
  EXPECT_TRUE(held.retry_after);
}

// The largest gap between the two samples' cumulative shares (two-sample Kolmogorov-Smirnov).
double ks_distance(std::vector<Clock::duration> a, std::vector<Clock::duration> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  double gap = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Clock::duration at = std::min(a[i], b[j]);
    while (i < a.size() && a[i] == at) ++i;
    while (j < b.size() && b[j] == at) ++j;
    gap = std::max(gap, std::abs(static_cast<double>(i) / static_cast<double>(a.size()) -
                                 static_cast<double>(j) / static_cast<double>(b.size())));
  }
  return gap;
}

// The value below which `share` of the sorted sample lies.
Clock::duration share_point(const std::vector<Clock::duration>& sorted, double share) {
  return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5)];
}

// "127.2.x.y": the i-th waiting address, "127.3.x.y": the i-th fresh one.
std::string address_of(int range, int i) {
  return "127." + std::to_string(range) + "." + std::to_string(i / 250) + "." +
         std::to_string(1 + i % 250);
}

// A guesser's timing attack, as tried on this server: 40 addresses made to wait, then four
// wrong passwords at each for `admin` and `kasira` (users), `kasirn` (inactive) and `tidakada`
// (no user): 160 tries a name, sixteen at a time, first on a quiet server, then at 40 more
// addresses beside sixteen threads of wrong logins from fresh addresses. The users' answer times
// must spread as the others' do; the right password of a user is not held.
TEST(WaitingAddress, AnswerTimesTellNoUserFromAnotherQuietOrFlooded) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const int port = server.port();
  kvtest::add_user(dir.path(), "kasira", "kasir-rahasia", "kasir");
  kvtest::add_user(dir.path(), "kasirn", "kasir-lama", "kasir", false);
  // An inactive user's login checks no password: these make an address wait cheaply.
  constexpr int kQuiet = 4;
  for (int i = 0; i < kQuiet; ++i) {
    kvtest::add_user(dir.path(), "diam-" + std::to_string(i), "diam-rahasia", "kasir", false);
  }
  const std::array<std::string, 4> names = {kvtest::kAdminUser, "kasira", "kasirn", "tidakada"};
  const std::array<std::string, 2> passwords = {kvtest::kAdminPassword, "kasir-rahasia"};
  constexpr int kAddresses = 40;
  constexpr int kTries = 4;  // a pair's fifth failure would make it wait
  constexpr int kClients = 16;

  // Each of the 40 addresses from `first` fails twenty times: from here on it waits.
  auto make_wait = [&](int first) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&, t] {
        for (int a = first + t; a < first + kAddresses; a += kClients) {
          for (int k = 0; k < 5 * kQuiet; ++k) {
            EXPECT_EQ(login_from(port, "diam-" + std::to_string(k % kQuiet), "x", address_of(2, a))
                          .status,
                      401);
          }
        }
      });
    }
    for (auto& t : threads) t.join();
  };

  // Every address and name in turn, so that each address is tried again long before its wait
  // of 30 s ends, and each stretch of the run holds every name alike.
  auto measure = [&](int first, const char* label) {
    std::array<std::vector<Clock::duration>, 4> took;
    std::mutex mu;
    std::atomic<int> next{0};
    constexpr int kTasks = kAddresses * 4 * kTries;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
      threads.emplace_back([&] {
        for (int k; (k = next++) < kTasks;) {
          const int a = k % kAddresses;
          const int name = (k / kAddresses + a) % 4;
          Answer answer = login_from(port, names[name], "tebakan-" + std::to_string(k),
                                     address_of(2, first + a));
          EXPECT_EQ(answer.status, 401) << names[name] << ": " << answer.body;
          EXPECT_EQ(answer.body, "Username atau password salah") << names[name];
          EXPECT_FALSE(answer.retry_after) << names[name];
          std::lock_guard lock(mu);
          took[name].push_back(answer.took);
        }
      });
    }
    for (auto& t : threads) t.join();
    std::vector<Clock::duration> users = took[0];
    users.insert(users.end(), took[1].begin(), took[1].end());
    std::vector<Clock::duration> others = took[2];
    others.insert(others.end(), took[3].begin(), took[3].end());
    ASSERT_EQ(users.size(), 2u * kAddresses * kTries);
    ASSERT_EQ(others.size(), users.size());
    std::sort(others.begin(), others.end());
    const Clock::duration low = share_point(others, 0.05);
    const Clock::duration high = share_point(others, 0.95);
    const auto outside = std::count_if(users.begin(), users.end(),
                                       [&](Clock::duration d) { return d < low || d > high; });
    const double outside_share = static_cast<double>(outside) / static_cast<double>(users.size());
    const double ks = ks_distance(users, others);
    EXPECT_LT(ks, 0.2) << label;
    EXPECT_LT(outside_share, 0.15) << label;

    // The right password at a waiting address leaves once it is checked.
    std::vector<Clock::duration> in;
    for (int a = 0; a < 8; ++a) {
      for (int u = 0; u < 2; ++u) {
        Answer answer = login_from(port, names[u], passwords[u], address_of(2, first + a));
        EXPECT_EQ(answer.status, 200) << names[u] << ": " << answer.body;
        in.push_back(answer.took);
      }
    }
    EXPECT_LT(median(in), low) << label << ": the right password was held";
    std::printf(
        "%s: users %.0f-%.0f ms, others %.0f-%.0f ms (5-95 %%), KS %.3f, %.1f %% of users' "
        "answers outside the others' band; right password: median %.0f ms\n",
        label, ms(share_point(sorted_copy(users), 0.05)), ms(share_point(sorted_copy(users), 0.95)),
        ms(low), ms(high), ks, 100 * outside_share, ms(median(in)));
  };

  make_wait(0);
  measure(0, "quiet");

  // The next 40 wait before the flood, which would hold up their way there.
  make_wait(kAddresses);
  std::atomic<bool> stop{false};
  std::atomic<int> fresh{0};
  std::atomic<int> flooded{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t) {
    flood.emplace_back([&] {
      while (!stop) {
        const int i = fresh++;
        const Answer answer =
            login_from(port, "banjir-" + std::to_string(i), "salah", address_of(3, i));
        if (answer.status == 401) ++flooded;
      }
    });
  }
  measure(kAddresses, "beside a flood");
  const int during = flooded;
  stop = true;
  for (auto& t : flood) t.join();
  // Users' checks there go first: on two cores the flood gets a thread only now and then.
  EXPECT_GT(during, 0) << "the flood never reached the password check";
  std::printf("%d wrong logins of the flood answered meanwhile\n", during);
}

}  // namespace
