// The till's key of a sealed cart (Idempotency-Key): a cart sent again with its key answers the
// sale it made, as its create answered it, and stores nothing new, whatever the request and
// however many tills send it at once; a malformed key is refused before anything is written.

#include <openssl/evp.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/util/uuid.hpp"
#include "fixture.hpp"
#include "support/raw_http.hpp"

namespace salestest {
namespace {

constexpr const char* kCash = "\"payment_method\": \"tunai\", \"paid_amount\": 50000";

std::string body(const std::string& items, const std::string& extra = kCash) {
  return "{\"items\": " + items + ", " + extra + "}";
}

class SaleKey : public SalesTest {
 protected:
  // POST /sales with the till's key.
  Response keyed(const std::string& key, const std::string& text,
                 const std::string& role = "owner") {
    return server().request("POST", "/sales", text,
                            {{"Authorization", "Bearer " + token(role)},
                             {"Content-Type", "application/json"},
                             {"Idempotency-Key", key}});
  }

  // A product in stock and a sale of `qty` of it made with a new key.
  struct KeyedSale {
    std::string product, key, body;
    Response made;
  };
  KeyedSale keyed_sale(const std::string& name, double price, double qty) {
    KeyedSale sale{product(name, price), kv::new_uuid(), "", {}};
    layer(sale.product, 50, price * 0.8);
    sale.body = body("[" + line(sale.product, qty) + "]");
    sale.made = keyed(sale.key, sale.body);
    EXPECT_EQ(sale.made.status, 200) << sale.made.body;
    return sale;
  }
};

// POST /sales with the key as given, byte by byte: a client library would not send some keys.
std::optional<kvtest::RawResponse> raw_sale(int port, const std::string& token,
                                            const std::string& key, const std::string& text) {
  kvtest::RawConnection conn(port);
  conn.send("POST /sales HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nIdempotency-Key: " + key +
            "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
  return conn.read_response();
}

TEST_F(SaleKey, ACartSentAgainAnswersTheSaleItMade) {
  std::string p = product("Minyak Goreng", 15000);
  layer(p, 10, 12000);
  const std::string cart = "[" + line(p, 2) + "]";
  // The plain reply and the till's (the stored sale, for the receipt).
  for (const std::string& extra :
       {std::string(kCash), std::string(kCash) + ", \"expected_total\": 30000"}) {
    SCOPED_TRACE(extra);
    const std::string key = kv::new_uuid();
    auto made = keyed(key, body(cart, extra));
    ASSERT_EQ(made.status, 200) << made.body;
    const auto before = documents();
    // The same request, also written another way: the sale the key made, nothing new.
    const std::string reordered = "{ " + extra + ", \"discount\": null, \"shift_id\": 7,\n" +
                                  "\"items\": [{\"qty\": 2.0, \"product_id\": \"" + p + "\"}] }";
    for (const std::string& again : {body(cart, extra), reordered}) {
      auto res = keyed(key, again);
      ASSERT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(res.json(), made.json());
    }
    EXPECT_EQ(documents(), before);
    EXPECT_EQ(text("SELECT id FROM sales WHERE idempotency_key = " + kvtest::quoted(key)),
              made.json().find("id")->as_string());
  }
  // Another key, or none, is another sale.
  EXPECT_EQ(keyed(kv::new_uuid(), body(cart)).status, 200);
  EXPECT_EQ(server().post("/sales", body(cart), token()).status, 200);
  EXPECT_EQ(server().post("/sales", body(cart), token()).status, 200);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sales"), 5);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sales WHERE idempotency_key IS NULL"), 2);
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = " + kvtest::quoted(p)), 0);
  EXPECT_TRUE(stock_consistent());
}

// A key reused with another cart is told so; its sale and the books stay as they were.
TEST_F(SaleKey, AKeySentWithAnotherRequestIsRefused) {
  const auto [p, key, first, made] = keyed_sale("Gula Pasir", 1000, 2);
  std::string c = customer("Bu Ani");
  const auto before = documents();
  for (const std::string& other :
       {body("[" + line(p, 9) + "]"),
        body("[" + line(p, 2) + "]",
             std::string(kCash) + ", \"customer_id\": " + kvtest::quoted(c)),
        body("[" + line(p, 2) + "]",
             "\"payment_method\": \"kredit\", \"paid_amount\": 0, "
             "\"customer_id\": " +
                 kvtest::quoted(c)),
        body("[]"),
        body("[" + line(p, 2) + "]", "\"payment_method\": \"tunai\", \"paid_amount\": 2000"),
        body("[" + line(p, 2) + "]", std::string(kCash) + ", \"expected_total\": 2000")}) {
    SCOPED_TRACE(other);
    auto res = keyed(key, other);
    EXPECT_EQ(res.status, 422);
    EXPECT_EQ(res.body, "Idempotency-Key sudah dipakai untuk penjualan lain");
  }
  EXPECT_EQ(documents(), before);
  // The first request still answers its sale.
  auto again = keyed(key, first);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json(), made.json());
}

// The sale's defaults make one request of its forms: an absent discount is 0 (and null), a
// line's too, and an empty unit id is the base unit, whichever form came first.
TEST_F(SaleKey, TheSalesDefaultsMakeOneRequestOfItsForms) {
  std::string p = product("Kecap Manis", 8000);
  layer(p, 20, 6000);
  const std::string bare = body("[" + line(p, 1) + "]");
  const std::vector<std::string> forms = {
      bare,
      body("[" + line(p, 1) + "]", std::string(kCash) + ", \"discount\": 0"),
      body("[" + line(p, 1) + "]", std::string(kCash) + ", \"discount\": null"),
      body("[" + line(p, 1, "\"discount\": 0, \"unit_id\": \"\"") + "]",
           std::string(kCash) + ", \"discount\": 0.0"),
  };
  for (const std::string& first : {forms[0], forms[1]}) {
    SCOPED_TRACE(first);
    const std::string key = kv::new_uuid();
    auto made = keyed(key, first);
    ASSERT_EQ(made.status, 200) << made.body;
    const auto before = documents();
    for (const std::string& again : forms) {
      auto res = keyed(key, again);
      ASSERT_EQ(res.status, 200) << again << "\n" << res.body;
      EXPECT_EQ(res.json(), made.json());
    }
    EXPECT_EQ(documents(), before);
    // A discount that is not 0 is another request.
    EXPECT_EQ(
        keyed(key, body("[" + line(p, 1) + "]", std::string(kCash) + ", \"discount\": 500")).status,
        422);
  }
}

// A sale keyed before the defaults were read into its request's digest (the digest of the
// request as sent) still answers that request, sent again after the upgrade.
TEST_F(SaleKey, AKeyStoredWithTheRequestAsSentAnswersItStill) {
  const auto [p, key, first, made] = keyed_sale("Saus Sambal", 9000, 2);
  kv::json::Object line_as_sent{{"discount", kv::json::Value()},
                                {"product_id", p},
                                {"qty", 2.0},
                                {"unit_id", kv::json::Value()},
                                {"unit_price_override", kv::json::Value()}};
  const kv::json::Value as_sent(kv::json::Object{
      {"customer_id", kv::json::Value()},
      {"discount", kv::json::Value()},
      {"due_date", kv::json::Value()},
      {"expected_total", kv::json::Value()},
      {"items", kv::json::Value(kv::json::Array{kv::json::Value(std::move(line_as_sent))})},
      {"paid_amount", 50000.0},
      {"payment_method", "tunai"}});
  const std::string text = kv::json::dump(as_sent);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  sql("UPDATE sales SET idempotency_digest = " + kvtest::quoted(hex));
  const auto before = documents();
  auto res = keyed(key, first);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), made.json());
  EXPECT_EQ(documents(), before);
  EXPECT_EQ(keyed(key, body("[" + line(p, 3) + "]")).status, 422);
}

// A sale keyed before requests were digested answers its key whatever is sent, as it did.
TEST_F(SaleKey, AKeyStoredWithoutItsRequestAnswersAsBefore) {
  const auto [p, key, first, made] = keyed_sale("Teh Celup", 5000, 1);
  sql("UPDATE sales SET idempotency_digest = NULL");
  const auto before = documents();
  auto res = keyed(key, body("[" + line(p, 4) + "]"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), made.json());
  EXPECT_EQ(documents(), before);
}

// A sale kept on a till's PC that another user sends on: the sender is its creator and the
// cashier who made it is recorded beside; who sends it is no part of the key's request.
TEST_F(SaleKey, ASaleTakenOverRecordsItsCashierAndItsKeyAnswersAsBefore) {
  std::string p = product("Indomie", 3100);
  layer(p, 50, 2500);
  token("kasir");
  const std::string kasir = user_id("kasir");
  const std::string cart = body("[" + line(p, 1) + "]");
  const std::string taken =
      body("[" + line(p, 1) + "]",
           std::string(kCash) + ", \"taken_over_from\": " + kvtest::quoted(kasir));
  auto who = [&](const Response& res) {
    Value d = detail(res.json().find("id")->as_string());
    auto name = [&](const char* member) {
      const Value* v = d.find(member);
      return v && v->is_string() ? v->as_string() : std::string("-");
    };
    return name("created_by") + " " + name("taken_over_from") + " " + name("taken_over_from_name");
  };
  const std::string owner = user_id("owner");

  // Taken over: recorded so; the same cart sent again plainly is that sale.
  const std::string key = kv::new_uuid();
  auto made = keyed(key, taken);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(who(made), owner + " " + kasir + " Uji kasir");
  auto again = keyed(key, cart);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json(), made.json());

  // Stored by its cashier before the answer was lost: taking it over answers that sale.
  const std::string mine = kv::new_uuid();
  auto own = keyed(mine, cart, "kasir");
  ASSERT_EQ(own.status, 200) << own.body;
  auto over = keyed(mine, taken);
  ASSERT_EQ(over.status, 200) << over.body;
  EXPECT_EQ(over.json(), own.json());
  EXPECT_EQ(who(own), kasir + " - -");

  // The caller's own name is nobody taken over; an unknown user is refused with nothing written.
  auto self = keyed(kv::new_uuid(), taken, "kasir");
  ASSERT_EQ(self.status, 200) << self.body;
  EXPECT_EQ(who(self), kasir + " - -");
  const auto before = documents();
  auto unknown = keyed(kv::new_uuid(), body("[" + line(p, 1) + "]",
                                            std::string(kCash) + ", \"taken_over_from\": \"x\""));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Kasir asal penjualan tidak dikenal");
  EXPECT_EQ(documents(), before);
  EXPECT_TRUE(stock_consistent());
}

// The till asks whether its key holds a sale before it drops a cart whose sale may be stored.
TEST_F(SaleKey, TheListTellsWhichSaleAKeyMade) {
  const auto [p, key, first, made] = keyed_sale("Kopi Bubuk", 12000, 1);
  sold("[" + line(p, 2) + "]");
  auto listed = [&](const std::string& query) {
    auto res = server().get("/sales?" + query, token());
    EXPECT_EQ(res.status, 200) << res.body;
    return res.json();
  };
  auto found = listed("idempotency_key=" + key);
  EXPECT_EQ(found.find("total")->as_int(), 1);
  ASSERT_EQ(found.find("items")->as_array().size(), 1u);
  const Value& row = found.find("items")->as_array()[0];
  EXPECT_EQ(row.find("id")->as_string(), made.json().find("id")->as_string());
  EXPECT_EQ(row.find("invoice_no")->as_string(), made.json().find("invoice_no")->as_string());
  // A key no sale holds; the search plays no part beside a key.
  for (const std::string& query :
       {"idempotency_key=" + kv::new_uuid(), "idempotency_key=" + kv::new_uuid() + "&search=JL"}) {
    auto none = listed(query);
    EXPECT_EQ(none.find("total")->as_int(), 0) << query;
    EXPECT_TRUE(none.find("items")->as_array().empty()) << query;
  }
  // Without the right to see sales the answer is refused as the list is.
  EXPECT_EQ(server().get("/sales?idempotency_key=" + key, token("pembelian")).status, 403);
}

TEST_F(SaleKey, EightTillsSendingOneCartAtOnceMakeOneSale) {
  std::string p = product("Beras 5kg", 70000);
  layer(p, 20, 60000);
  const std::string key = kv::new_uuid();
  const std::string text =
      body("[" + line(p, 3) + "]", "\"payment_method\": \"tunai\", \"paid_amount\": 300000");
  const std::string owner = token();
  std::atomic<int> ready{0};
  std::vector<std::string> ids(8);
  std::vector<std::thread> tills;
  for (int t = 0; t < 8; ++t) {
    tills.emplace_back([&, t] {
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      auto res = raw_sale(server().port(), owner, key, text);
      std::string& id = ids[static_cast<std::size_t>(t)];
      if (!res || res->status != 200) {
        id = res ? std::to_string(res->status) + " " + res->body : "-";
        return;
      }
      id = kvtest::parse_json(res->body).find("id")->as_string();
    });
  }
  for (auto& till : tills) till.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << ids[0] << " " << ids[7];
  EXPECT_EQ(number("SELECT COUNT(*) FROM sales"), 1);
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = " + kvtest::quoted(p)), 17);
  EXPECT_TRUE(stock_consistent());
}

TEST_F(SaleKey, AMalformedKeyIsRefusedBeforeAnything) {
  std::string p = product("Sabun", 4000);
  layer(p, 10, 3000);
  const std::string text = body("[" + line(p, 1) + "]");
  const auto before = documents();
  auto with_key = [&](const std::string& key) {
    return raw_sale(server().port(), token(), key, text);
  };
  for (const std::string& key : {std::string(), std::string(201, 'k'),
                                 std::string("kunci\tdengan-tab"), std::string("kunci-\xc3\xa9")}) {
    SCOPED_TRACE(key);
    auto res = with_key(key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "Idempotency-Key tidak valid");
  }
  EXPECT_EQ(documents(), before);
  // The longest key, any printable ASCII.
  auto longest = with_key(std::string(190, 'k') + " !~:{}\"/;=");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->status, 200) << longest->body;
}

}  // namespace
}  // namespace salestest
