// Crash safety of the sale path: the server is killed with SIGKILL while eight tills sell, then
// started again on the same data folder. Every sale it answered must be whole, no sale may be
// half-written, and the file and the stock must be sound. Each till sends its cart with a key of
// its own: a sale the kill left without an answer, sent again with its key after the start, is
// in the shop once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/util/uuid.hpp"
#include "support/auth.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"
#include "support/stock_invariant.hpp"

namespace {

namespace fs = std::filesystem;

// kelvarind-server started here, so that it can be killed without warning.
class KillableServer {
 public:
  explicit KillableServer(const fs::path& data_dir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execl(KV_SERVER_BIN, KV_SERVER_BIN, "--data-dir", data_dir.c_str(), "--bind", "127.0.0.1",
            "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    while (text.find('\n') == std::string::npos) {
      pollfd pfd{out[0], POLLIN, 0};
      if (poll(&pfd, 1, 60000) <= 0) break;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    auto colon = text.rfind(':');
    if (text.find("listening") == std::string::npos || colon == std::string::npos) {
      kill_now();
      throw std::runtime_error("server did not start: " + text);
    }
    port_ = std::atoi(text.c_str() + colon + 1);
  }
  ~KillableServer() { kill_now(); }
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token, const std::string& key = "") {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) out += "Authorization: Bearer " + token + "\r\n";
  if (!key.empty()) out += "Idempotency-Key: " + key + "\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
  return out;
}

// The text of `"key":"value"` in a compact JSON reply.
std::string member(const std::string& json, const std::string& key) {
  std::string marker = "\"" + key + "\":\"";
  auto at = json.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return json.substr(at, json.find('"', at) - at);
}

std::string login(int port) {
  kvtest::RawConnection conn(port);
  conn.send(request("POST", "/auth/login",
                    "{\"username\":\"" + kvtest::kAdminUser + "\",\"password\":\"" +
                        kvtest::kAdminPassword + "\"}",
                    ""));
  auto res = conn.read_response();
  return res && res->status == 200 ? member(res->body, "token") : "";
}

struct Shop {
  std::vector<std::string> goods;
  std::string service;
  std::string customer;
};

// Three goods products with plenty of stock in several layers each, a service, a customer.
Shop lay_down_shop(kvtest::Db& db) {
  Shop shop;
  for (int i = 0; i < 3; ++i) {
    std::string id = kv::new_uuid();
    shop.goods.push_back(id);
    db.exec(
        "INSERT INTO products (id, name, product_type, base_unit_name, price_sell, "
        "stock_base) VALUES ('" +
        id + "', 'Barang " + std::to_string(i) + "', 'barang', 'pcs', 1000, 30000)");
    for (int l = 0; l < 3; ++l) {
      db.exec(
          "INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, "
          "qty_remaining, created_at) VALUES ('" +
          kv::new_uuid() + "', '" + id + "', 'purchase', " + std::to_string(500 + l) +
          ", 10000, 10000, '2024-01-0" + std::to_string(l + 1) + " 08:00:00')");
    }
  }
  shop.service = kv::new_uuid();
  db.exec("INSERT INTO products (id, name, product_type, price_sell) VALUES ('" + shop.service +
          "', 'Jasa', 'jasa', 2000)");
  shop.customer = kv::new_uuid();
  db.exec("INSERT INTO customers (id, name) VALUES ('" + shop.customer + "', 'Pelanggan')");
  return shop;
}

// A five-line cart: three goods lines (one product twice), a service line; every other sale
// on credit.
std::string cart(const Shop& shop, bool credit) {
  auto line = [](const std::string& id, int qty) {
    return "{\"product_id\":\"" + id + "\",\"qty\":" + std::to_string(qty) + "}";
  };
  std::string body = "{\"items\":[" + line(shop.goods[0], 3) + "," + line(shop.goods[1], 2) + "," +
                     line(shop.goods[2], 1) + "," + line(shop.goods[0], 1) + "," +
                     line(shop.service, 1) + "]";
  if (credit) {
    body += ",\"payment_method\":\"kredit\",\"paid_amount\":0,\"customer_id\":\"" + shop.customer +
            "\"}";
  } else {
    body += ",\"payment_method\":\"tunai\",\"paid_amount\":100000}";
  }
  return body;
}

// A cart sent with its key.
struct Sent {
  std::string key;
  std::string body;
};

struct Round {
  std::vector<std::string> answered;  // the ids of the sales answered
  std::vector<Sent> unanswered;       // the carts the kill left without an answer
};

// Sells from eight connections until the server goes away. The kill is armed by the first
// answered sale, so a slow machine still kills a round mid-sale.
Round sell_until_killed(KillableServer& server, const Shop& shop, const std::string& token,
                        std::chrono::milliseconds kill_after) {
  std::mutex mutex;
  std::condition_variable first_answer;
  Round round;
  std::atomic<int> faults{0};
  int running = 8;
  std::vector<std::thread> tills;
  for (int t = 0; t < 8; ++t) {
    tills.emplace_back([&, t] {
      kvtest::RawConnection conn(server.port());
      for (int n = 0;; ++n) {
        Sent sent{kv::new_uuid(), cart(shop, (n + t) % 2 == 0)};
        auto res = conn.send(request("POST", "/sales", sent.body, token, sent.key))
                       ? conn.read_response(std::chrono::seconds(120))
                       : std::nullopt;
        std::lock_guard lock(mutex);
        if (!res) {  // killed
          round.unanswered.push_back(std::move(sent));
          break;
        }
        if (res->status != 200) {
          ++faults;
          break;
        }
        round.answered.push_back(member(res->body, "id"));
        first_answer.notify_all();
      }
      std::lock_guard lock(mutex);
      --running;
      first_answer.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    first_answer.wait_for(lock, std::chrono::minutes(5),
                          [&] { return !round.answered.empty() || running == 0; });
  }
  std::this_thread::sleep_for(kill_after);
  server.kill_now();
  for (auto& t : tills) t.join();
  EXPECT_EQ(faults.load(), 0);
  return round;
}

// Sends again, with their keys, the carts a kill left without an answer; the ids answered.
std::vector<std::string> send_again(const KillableServer& server, const std::string& token,
                                    const std::vector<Sent>& carts) {
  std::vector<std::string> ids;
  kvtest::RawConnection conn(server.port());
  for (const Sent& sent : carts) {
    conn.send(request("POST", "/sales", sent.body, token, sent.key));
    auto res = conn.read_response();
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    if (res && res->status == 200) ids.push_back(member(res->body, "id"));
  }
  return ids;
}

TEST(CrashSafety, EverySaleAnsweredSurvivesAKillWhole) {
  kvtest::TempDir dir;
  std::optional<Shop> shop;
  std::set<std::string> answered;
  std::vector<Sent> unanswered;
  std::mt19937 random(20240601);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    KillableServer server(dir.path());
    if (!shop) {
      kvtest::Db db = kvtest::Db::in(dir.path());
      shop = lay_down_shop(db);
    }
    std::string token = login(server.port());
    ASSERT_FALSE(token.empty());
    for (const auto& id : send_again(server, token, unanswered)) answered.insert(id);
    auto sold =
        sell_until_killed(server, *shop, token, std::chrono::milliseconds(400 + random() % 800));
    EXPECT_FALSE(sold.answered.empty());
    answered.insert(sold.answered.begin(), sold.answered.end());
    unanswered = std::move(sold.unanswered);
  }

  // Started again: what the start-up makes of the file is what the shop would see.
  KillableServer server(dir.path());
  for (const auto& id : send_again(server, login(server.port()), unanswered)) answered.insert(id);
  kvtest::Db db = kvtest::Db::in(dir.path());
  // A cart is one sale at most, whether its answer came or not.
  EXPECT_TRUE(db.rows("SELECT idempotency_key FROM sales WHERE idempotency_key IS NOT NULL GROUP "
                      "BY idempotency_key HAVING COUNT(*) > 1")
                  .empty());
  for (const Sent& sent : unanswered) {
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sales WHERE idempotency_key = '" + sent.key + "'"),
              "1");
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sales WHERE idempotency_key IS NULL"), "0");
  EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.scalar("PRAGMA foreign_key_check"), std::nullopt);
  EXPECT_TRUE(kvtest::stock_matches_layers(db.conn()));
  for (const auto& id : answered) {
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sales WHERE id = '" + id + "'"), "1") << id;
  }
  // Whole, every one of them: five lines, the goods lines' cost rows covering their quantity,
  // one movement per goods line, the receivable of a credit sale, and nothing else.
  const std::string broken = R"SQL(
    SELECT s.id FROM sales s WHERE
      (SELECT COUNT(*) FROM sale_items i WHERE i.sale_id = s.id) != 5
      OR (SELECT COUNT(*) FROM stock_movements m WHERE m.reference_id = s.id
          AND m.movement_type = 'sale') != 4
      OR (SELECT COUNT(*) FROM receivables r WHERE r.sale_id = s.id)
          != (s.payment_method = 'kredit')
      OR EXISTS (SELECT 1 FROM sale_items i WHERE i.sale_id = s.id AND i.product_type = 'barang'
          AND ABS(i.qty_base - (SELECT COALESCE(SUM(c.qty_base), 0) FROM sale_item_costs c
                                WHERE c.sale_item_id = i.id)) > 1e-9)
  )SQL";
  EXPECT_TRUE(db.rows(broken).empty());
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sale_items WHERE sale_id NOT IN (SELECT id FROM "
                      "sales)"),
            "0");
  // What the layers gave is what the sales took.
  EXPECT_EQ(db.scalar("SELECT CAST(90000 - SUM(qty_remaining) AS INTEGER) FROM inventory_layers "
                      "WHERE product_id IN (SELECT id FROM products WHERE name LIKE 'Barang %')"),
            db.scalar("SELECT CAST(SUM(qty_base) AS INTEGER) FROM sale_items WHERE product_type "
                      "= 'barang'"));
}

}  // namespace
