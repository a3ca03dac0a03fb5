// An address that has been trying names (twenty failures) through the real server: a name
// that is no user's, a name in other letters and an inactive user's answer as a user's wrong
// password does, in status, text, headers and time; a user's name there still gets in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

Answer login_from(int port, const std::string& username, const std::string& password) {
  std::string body = "{\"username\":";
  kv::json::append_quoted(body, username);
  body += ",\"password\":";
  kv::json::append_quoted(body, password);
  body += "}";
  kvtest::RawConnection conn(port, kAddress);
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

}  // namespace
