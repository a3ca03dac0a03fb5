// Hostile and heavy clients against the real server: bodies of callers without a token are
// refused on their head, one budget bounds the bodies held at once, a long list follows a slow
// reader, and failed logins are throttled while the rest of the server keeps answering.
#include <gtest/gtest.h>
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

#include "core/db/sqlite.hpp"
#include "core/util/base64.hpp"
#include "support/auth.hpp"
#include "support/picture.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sanitizer's quarantine would keep every freed block resident for a while.
kvtest::RunOptions lean_memory(std::vector<std::pair<std::string, std::string>> env = {}) {
  kvtest::RunOptions options;
  options.set_env = std::move(env);
  options.set_env.emplace_back("ASAN_OPTIONS", "quarantine_size_mb=16");
  return options;
}

void allow_many_descriptors() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

std::string login_body(const std::string& username, const std::string& password) {
  return R"({"username":")" + username + R"(","password":")" + password + R"("})";
}

std::string post_head(const std::string& path, const std::string& auth,
                      const std::string& framing) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + auth +
         framing + "\r\n";
}

TEST(Exhaustion, BodiesWithoutAGoodTokenAreRefusedOnTheirHead) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path(), {}, lean_memory());
  const std::string big = "Content-Length: " + std::to_string(500u << 20) + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
  };
  const Case cases[] = {
      {"restore without a token", post_head("/database/restore", "", big), "Missing token"},
      {"restore with a forged token",
       post_head("/database/restore", "Authorization: Bearer a.b.c\r\n", big), "Invalid token"},
      {"restore, chunked",
       post_head("/database/restore", "", "Transfer-Encoding: chunked\r\n") + "100000\r\n",
       "Missing token"},
      {"import under its limit",
       post_head("/backup/import", "Authorization: Basic eA==\r\n", "Content-Length: 1000000\r\n"),
       "Invalid token format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::RawConnection conn(server.port());
    ASSERT_TRUE(conn.send(c.head + "{"));  // the rest of the body never comes
    auto res = conn.read_response(60s);
    ASSERT_TRUE(res) << "no answer before the body";
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(conn.closed_by_peer(60s));
  }

  // Eight callers pushing large bodies anyway: the server reads and drops them, holding none.
  const double before = server.resident_mib();
  std::vector<std::thread> pushers;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    pushers.emplace_back([&] {
      kvtest::RawConnection conn(server.port());
      if (!conn.send(post_head("/database/restore", "", big))) return;
      auto res = conn.read_response(60s);
      if (res && res->status == 401) ++refused;
      const std::string mib(1 << 20, 'x');
      for (int k = 0; k < 64 && conn.send(mib); ++k) {
      }
    });
  }
  for (auto& t : pushers) t.join();
  EXPECT_EQ(refused, 8);
  EXPECT_LT(server.resident_mib() - before, 64.0) << "the refused bodies were kept";
}

// One budget for the large bodies held at once, of which one client address holds at most a
// quarter; a refused body is answered 503 on its head, and the bytes come back with the answer.
TEST(Exhaustion, BodiesPastTheBudgetOrTheAddressShareWaitUntilItFrees) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path(), {}, lean_memory({{"KELVARIND_BODY_BUDGET", "8388608"}}));
  const std::string token = kvtest::login(server);
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::size_t two_mib = 2u << 20;
  // The server's "100 Continue" tells that it set the body's bytes aside.
  const std::string put_settings =
      "PUT /settings HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + auth +
      "Expect: 100-continue\r\nContent-Length: " + std::to_string(two_mib) + "\r\n\r\n";
  // Asks to send 2 MiB of the 8.
  auto hold = [&](const std::string& from) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port(), from);
    EXPECT_TRUE(conn->send(put_settings));
    return conn;
  };
  // Holds them while its body is still coming.
  auto expect_held = [](kvtest::RawConnection& conn) {
    auto go_on = conn.read_response(60s);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    EXPECT_TRUE(conn.send("["));
  };
  auto expect_busy = [](kvtest::RawConnection& conn) {
    auto busy = conn.read_response(60s);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, "Server sedang sibuk. Coba lagi dalam beberapa detik.");
    EXPECT_EQ(busy->header("Retry-After"), "5");
    EXPECT_EQ(busy->header("Connection"), "close");
  };
  auto first = hold("127.0.0.1");
  expect_held(*first);
  auto second = hold("127.0.0.1");  // past this address's quarter
  expect_busy(*second);
  std::vector<std::unique_ptr<kvtest::RawConnection>> others;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    others.push_back(hold(from));
    expect_held(*others.back());
  }
  auto fifth = hold("127.0.0.5");  // past the whole budget
  expect_busy(*fifth);
  // Small bodies always pass.
  auto small = server.put("/settings", "[1]", token);
  EXPECT_NE(small.status, 503) << small.body;

  ASSERT_TRUE(first->send(std::string(two_mib - 2, ' ') + "]"));
  auto done = first->read_response(60s);
  ASSERT_TRUE(done);
  EXPECT_NE(done->status, 503);
  // Given back with the answer.
  auto later = hold("127.0.0.5");
  expect_held(*later);
  ASSERT_TRUE(later->send(std::string(two_mib - 2, ' ') + "]"));
  auto answered = later->read_response(60s);
  ASSERT_TRUE(answered);
  EXPECT_NE(answered->status, 503) << answered->body;
}

// What a stranger (no token) can send stays small and holds none of the budget: logins with
// usernames of 1.9 MB from a hundred addresses, and 530 trickling 2 MiB logins, are refused on
// their head; the owner's picture upload and import go through meanwhile, and logins that stay
// under the limit but trickle are cut off by the body rate.
TEST(Exhaustion, StrangersSendOnlySmallBodies) {
  allow_many_descriptors();
  kvtest::TempDir dir;
  kvtest::Server server(dir.path(), {}, lean_memory({{"KELVARIND_BODY_BUDGET", "16777216"}}));
  const std::string token = kvtest::login(server);
  const std::string too_long = "Failed to buffer the request body: length limit exceeded";
  const std::string png = kvtest::noise_png(1250, 1250);
  ASSERT_GT(png.size(), 3000000u);
  const std::string picture = kv::base64_encode(png);
  const double before = server.resident_mib();
  {
    const std::string body = login_body(std::string(1992294, 'u'), "salah");
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int t = 0; t < 10; ++t) {
      senders.emplace_back([&, t] {
        for (int i = t * 10; i < t * 10 + 10; ++i) {
          for (int k = 0; k < 5; ++k) {
            kvtest::RawConnection conn(server.port(), "127.0.8." + std::to_string(1 + i));
            conn.send(post_head("/auth/login", "",
                                "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                      body);
            auto res = conn.read_response(60s);
            if (res && res->status == 413 && res->body == too_long) ++refused;
          }
        }
      });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused, 500);
    kvtest::RawConnection setup(server.port());
    setup.send(post_head("/setup", "", "Content-Length: 100000\r\n") + "{");
    auto res = setup.read_response(60s);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
  }
  EXPECT_LT(server.resident_mib() - before, 32.0) << "the refused names were kept";

  // 530 declared 2 MiB login bodies, and 200 of 64 KiB, trickling 1.5 KiB a second.
  std::vector<std::unique_ptr<kvtest::RawConnection>> trickles;
  int refused_large = 0;
  for (int i = 0; i < 730; ++i) {
    const bool large = i < 530;
    auto conn = std::make_unique<kvtest::RawConnection>(server.port(),
                                                        "127.0.7." + std::to_string(1 + i % 250));
    conn->send(post_head("/auth/login", "",
                         "Content-Length: " + std::to_string(large ? 2097152 : 65536) + "\r\n") +
               "{");
    if (large) {
      auto res = conn->read_response(60s);
      if (res && res->status == 413) ++refused_large;
      continue;
    }
    trickles.push_back(std::move(conn));
  }
  EXPECT_EQ(refused_large, 530);
  const auto trickle_start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string piece(1536, ' ');
    while (!stop) {
      for (auto& conn : trickles) {
        send(conn->fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(1s);
    }
  });
  auto product = server.post(
      "/products", R"({"name":"Gambar","product_type":"barang","base_unit_name":"pcs"})", token);
  ASSERT_EQ(product.status, 200) << product.body;
  const std::string id = product.json().find("id")->as_string();
  auto uploaded =
      server.post("/products/" + id + "/image", R"({"data":")" + picture + R"("})", token);
  EXPECT_EQ(uploaded.status, 200) << uploaded.body.substr(0, 200);
  auto exported = server.get("/backup/export", token);
  ASSERT_EQ(exported.status, 200);
  std::string document = exported.body;
  document.insert(document.size() - 1, R"(,"pad":")" + std::string(100 * 1024, 'p') + "\"");
  auto imported = server.post("/backup/import", document, token);
  EXPECT_EQ(imported.status, 200) << imported.body.substr(0, 200);

  // Cut off by the rate rule (after about 13 s), before their 64 KiB could arrive (43 s at this
  // pace from their first byte).
  int open = static_cast<int>(trickles.size());
  while (open > 0 && Clock::now() - trickle_start < 38s) {
    open = 0;
    for (auto& conn : trickles) {
      pollfd fd{conn->fd(), POLLIN, 0};
      if (poll(&fd, 1, 0) == 0) ++open;
    }
    std::this_thread::sleep_for(250ms);
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(open, 0) << "trickling logins outlived the body rate";
  for (auto& conn : trickles) EXPECT_FALSE(conn->read_response(100ms)) << "answered, not cut off";
}

void seed_products(const std::filesystem::path& data_dir, int count) {
  auto conn = kv::db::Connection::open((data_dir / "kelvarind.db").string());
  ASSERT_TRUE(conn) << conn.error().message;
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
      std::to_string(count) + ") ";
  for (const std::string& sql : {
           rows +
               "INSERT INTO products (id, name, sku, product_type, base_unit_name, "
               "price_buy_base, price_sell, stock_base) SELECT printf('p-%06d', i), "
               "printf('Produk %05d dengan nama yang agak panjang', (i * 7919) % " +
               std::to_string(count) +
               "), printf('BRG-%05d', i), 'barang', 'pcs', 1000, 1500, 5 FROM n",
           rows + "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, "
                  "barcode, price_sell, is_base, is_default_sale) SELECT printf('u-%06d', i), "
                  "printf('p-%06d', i), 'pcs', 1, printf('899%09d', i), 1500, 1, 1 FROM n",
       }) {
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }
}

// Many readers of the whole product list taking a few KiB a second: each holds a piece of it
// in the server, never the whole text. One fast reader gets every product, in name order.
TEST(Exhaustion, SlowReadersOfTheWholeListHoldLittle) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path(), {}, lean_memory());
  // Big enough that what each reader costs whatever the list (its connection and buffers, about
  // 2 MiB under the sanitizer) stays small beside a quarter of the text.
  constexpr int kProducts = 40000;
  seed_products(dir.path(), kProducts);
  const std::string token = kvtest::login(server);
  const std::string request =
      "GET /products HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";

  kvtest::RawConnection fast(server.port());
  ASSERT_TRUE(fast.send(request));
  auto whole = fast.read_response(60s);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  const std::size_t text_mib = whole->body.size() >> 20;
  auto list = kvtest::parse_json(whole->body);
  ASSERT_TRUE(list.is_array());
  // Every active product: the seeded ones and the shop's samples.
  auto total = server.get("/products?limit=1", token).json().find("total")->as_int();
  ASSERT_GE(total, kProducts);
  ASSERT_EQ(list.as_array().size(), static_cast<std::size_t>(total));
  for (std::size_t i = 1; i < list.as_array().size(); ++i) {
    ASSERT_LE(list.as_array()[i - 1].find("name")->as_string(),
              list.as_array()[i].find("name")->as_string());
  }
  ASSERT_GE(text_mib, 16u) << "the list is too small to show anything";

  const double before = server.resident_mib();
  constexpr int kReaders = 30;
  std::vector<std::unique_ptr<kvtest::RawConnection>> readers;
  for (int i = 0; i < kReaders; ++i) {
    auto conn = std::make_unique<kvtest::RawConnection>(server.port());
    int small = 4096;
    setsockopt(conn->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(conn->send(request));
    readers.push_back(std::move(conn));
  }
  double peak = before;
  for (auto until = Clock::now() + 4s; Clock::now() < until;) {
    for (auto& conn : readers) {
      char buf[1024];
      recv(conn->fd(), buf, sizeof buf, MSG_DONTWAIT);
    }
    peak = std::max(peak, server.resident_mib());
    std::this_thread::sleep_for(100ms);
  }
  // Holding the text whole would take kReaders times its size.
  EXPECT_LT(peak - before, static_cast<double>(kReaders * text_mib) / 4)
      << "before " << before << " MiB, peak " << peak << " MiB, list " << text_mib << " MiB";
  EXPECT_EQ(server.get("/health").status, 200);
}

std::string throttled(int seconds) {
  return "Terlalu banyak percobaan masuk. Coba lagi dalam " + std::to_string(seconds) + " detik.";
}

struct Attempt {
  int status = 0;
  std::string body;
  std::string retry_after;
};

Attempt login_from(int port, const std::string& address, const std::string& username,
                   const std::string& password, std::chrono::milliseconds timeout = 30s) {
  kvtest::RawConnection conn(port, address);
  const std::string body = login_body(username, password);
  if (!conn.send(
          post_head("/auth/login", "", "Content-Length: " + std::to_string(body.size()) + "\r\n") +
          body)) {
    return {};
  }
  auto res = conn.read_response(timeout);
  if (!res) return {};
  return {res->status, res->body, res->header("Retry-After").value_or("")};
}

std::string throttled_reply(const Attempt& a) {
  return std::to_string(a.status) + " " + a.body + " Retry-After " + a.retry_after;
}

// A cashier "kasir1" with the password "kasir-rahasia" beside the owner.
void add_cashier(const kvtest::Server& server) {
  auto made = server.post(
      "/users", R"({"username":"kasir1","name":"Kasir","role":"kasir","password":"kasir-rahasia"})",
      kvtest::login(server));
  ASSERT_EQ(made.status, 200) << made.body;
}

// Strangers guessing the owner's password hold up only themselves: six wrong ones from one
// address, then bursts of three from sixteen more, and the owner with the right password gets
// in from anywhere else at once.
TEST(LoginThrottle, NoStrangerCanKeepAUserOut) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const int port = server.port();
  for (int k = 0; k < 6; ++k) login_from(port, "127.0.9.2", kvtest::kAdminUser, "tebak");
  auto held = login_from(port, "127.0.9.2", kvtest::kAdminUser, kvtest::kAdminPassword);
  EXPECT_EQ(held.status, 429) << "the guessing address itself waits";
  std::vector<std::thread> attackers;
  for (int i = 0; i < 16; ++i) {
    attackers.emplace_back([&, i] {
      const std::string from = "127.0.9." + std::to_string(10 + i);
      for (int k = 0; k < 3; ++k) {
        // A stranger waits for its answer: one that gave up would leave its check in line.
        login_from(port, from, kvtest::kAdminUser, "tebak-" + std::to_string(k), 120s);
      }
    });
  }
  for (auto& t : attackers) t.join();
  for (const char* from : {"127.0.0.1", "127.0.9.200"}) {
    auto res = login_from(port, from, kvtest::kAdminUser, kvtest::kAdminPassword);
    EXPECT_EQ(res.status, 200) << from << ": " << throttled_reply(res);
  }
}

// Five typos at one PC hold up that name from that PC for 30 s, and no other user of it; one
// address trying names waits after twenty failures: no password of a name there that is not a
// user is checked, while users' names there wait only for their own failures.
TEST(LoginThrottle, TyposHoldUpTheirNameAndSprayingTheAddress) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const int port = server.port();
  const std::string& owner = kvtest::kAdminUser;
  const std::string& password = kvtest::kAdminPassword;
  add_cashier(server);

  for (int i = 0; i < 4; ++i) EXPECT_EQ(login_from(port, "127.0.0.1", owner, "salah").status, 401);
  EXPECT_EQ(login_from(port, "127.0.0.1", owner, password).status, 200);  // a success clears
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login_from(port, "127.0.0.1", owner, "salah").status, 401);
  const auto fifth_sent = Clock::now();
  EXPECT_EQ(login_from(port, "127.0.0.1", owner, "salah").status, 401);
  auto here = login_from(port, "127.0.0.1", owner, password);
  EXPECT_EQ(here.status, 429);
  // 30 s from the fifth failure, less what the machine took since that attempt was sent.
  const auto since = std::chrono::ceil<std::chrono::seconds>(Clock::now() - fifth_sent).count();
  const int left = here.retry_after.empty() ? 0 : std::stoi(here.retry_after);
  EXPECT_TRUE(left >= 30 - since && left <= 30) << here.retry_after << " after " << since << " s";
  EXPECT_EQ(here.body, throttled(left));
  EXPECT_EQ(login_from(port, "127.0.0.1", "kasir1", "kasir-rahasia").status, 200);
  EXPECT_EQ(login_from(port, "127.0.0.3", owner, password).status, 200);

  std::vector<std::thread> sprayers;
  for (int t = 0; t < 4; ++t) {
    sprayers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        login_from(port, "127.0.0.7", "nama-" + std::to_string(t * 5 + i), "123456");
      }
    });
  }
  for (auto& t : sprayers) t.join();
  // Names there that are no users' get a wrong password's answer, their passwords unchecked.
  for (const char* name : {"nama-0", "nama-baru"}) {
    auto sprayed = login_from(port, "127.0.0.7", name, "123456");
    EXPECT_EQ(sprayed.status, 401) << name << ": " << throttled_reply(sprayed);
    EXPECT_EQ(sprayed.body, "Username atau password salah");
  }
  EXPECT_EQ(login_from(port, "127.0.0.8", "nama-0", "123456").body, "Username atau password salah");
  // Users there: a typo of their own, and the right password gets in.
  EXPECT_EQ(login_from(port, "127.0.0.7", "kasir1", "salah").status, 401);
  auto user = login_from(port, "127.0.0.7", "kasir1", "kasir-rahasia");
  EXPECT_EQ(user.status, 200) << throttled_reply(user);
  EXPECT_EQ(login_from(port, "127.0.0.7", owner, password).status, 200);
}

// At the shop's own PC, twenty logins for names nobody has and a wrong password for the owner;
// then a stranger's name and a wrong owner's password, round after round: the owner with the
// right password gets in each time, and so does a user who never failed there.
TEST(LoginThrottle, StrangersAtTheShopsAddressKeepTheOwnerIn) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  add_cashier(server);
  const int port = server.port();
  const std::string shop = "127.0.0.1";
  const std::string& owner = kvtest::kAdminUser;
  const std::string& password = kvtest::kAdminPassword;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(login_from(port, shop, "tamu-" + std::to_string(i), "123456").status, 401);
  }
  EXPECT_EQ(login_from(port, shop, owner, "salah").status, 401);
  auto in = login_from(port, shop, owner, password);
  ASSERT_EQ(in.status, 200) << throttled_reply(in);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A wrong password's answer, unchecked, until its own fifth failure holds the name up.
    EXPECT_EQ(login_from(port, shop, "tamu-lain", "123456").status, round < 5 ? 401 : 429);
    EXPECT_EQ(login_from(port, shop, owner, "tebakan").status, 401);
    auto again = login_from(port, shop, owner, password);
    EXPECT_EQ(again.status, 200) << throttled_reply(again);
    auto kasir = login_from(port, shop, "kasir1", "kasir-rahasia");
    EXPECT_EQ(kasir.status, 200) << throttled_reply(kasir);
  }
}

// A flood of wrong logins from many addresses (each under its own lock) and many names keeps
// the password pool busy; the other routes are still answered. How quickly, beside the same
// request without the flood, is bench/login_flood's to measure: here it is only printed.
TEST(LoginThrottle, OtherRoutesAnswerDuringALoginFlood) {
  kvtest::TempDir dir;
  kvtest::Server server(dir.path());
  const std::string token = kvtest::login(server);
  Clock::duration bare{};
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(server.get("/customers", token).status, 200);
    bare = std::max(bare, Clock::now() - start);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 96; ++i) {
    flood.emplace_back([&, i] {
      for (int k = 0; !stop && k < 200; ++k) {
        const std::string address =
            "127.1." + std::to_string(i) + "." + std::to_string(1 + k / 4 % 250);
        auto res =
            login_from(server.port(), address, "tamu-" + std::to_string(i * 1000 + k), "x", 120s);
        if (res.status == 401) ++checked;
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  Clock::duration slowest{};
  int probes = 0;
  // Probe until the flood has reached the password check a few times: on a busy machine the
  // hashes take longer, so a fixed window may end before any did.
  for (auto until = Clock::now() + 150s; (probes <= 10 || checked <= 8) && Clock::now() < until;
       ++probes) {
    auto start = Clock::now();
    auto res = server.get("/customers", token);  // within the client's deadline of 120 s
    slowest = std::max(slowest, Clock::now() - start);
    EXPECT_EQ(res.status, 200);
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  server.stop();  // the flood's waiting logins end with it
  for (auto& t : flood) t.join();
  EXPECT_GT(checked, 8) << "the flood never reached the password check";
  EXPECT_GT(probes, 10);
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::printf("GET /customers: slowest %lld ms during the flood, %lld ms without it\n",
              static_cast<long long>(ms(slowest)), static_cast<long long>(ms(bare)));
}

}  // namespace
