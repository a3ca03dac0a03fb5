// Payment methods: the list, ids made from names, the built-in rows and the refusals.
#include "fixture.hpp"

namespace salestest {
namespace {

class PaymentMethods : public SalesTest {
 protected:
  // `query` includes its own "?". After a failed request the list is empty, so the caller's
  // comparison fails as well.
  std::vector<std::string> ids(const std::string& query, const std::string& role = "owner") {
    auto res = server().get("/payment-methods" + query, token(role));
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<std::string> out;
    if (res.status != 200) return out;
    const Value list = res.json();
    for (const auto& row : list.as_array()) out.push_back(row.find("id")->as_string());
    return out;
  }
  kvtest::Response create(const std::string& name) {
    return server().post("/payment-methods", "{\"name\": " + kvtest::quoted(name) + "}", token());
  }
  // For names that must be accepted; `create` hands back the raw reply so refusals can be
  // examined.
  std::string created(const std::string& name) {
    auto res = create(name);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.status == 200 ? res.json().find("id")->as_string() : "";
  }
};

TEST_F(PaymentMethods, TheListAndWhoMayReadIt) {
  // Without a filter the switched-off methods are listed too: shopeepay and linkaja appear here
  // but not in the active-only list below.
  EXPECT_EQ(ids(""), (std::vector<std::string>{"tunai", "transfer", "qris", "gopay", "ovo", "dana",
                                               "shopeepay", "linkaja", "kredit"}));
  auto res = server().get("/payment-methods", token());
  const Value list = res.json();
  // Comparing the whole dumped object also catches a member that was added, dropped or changed
  // type.
  EXPECT_EQ(kv::json::dump(list.as_array().back()),
            R"({"id":"kredit","is_active":true,"is_credit":true,"is_system":true,"name":"Kredit",)"
            R"("sort_order":90,"usage_count":0})");
  // The till reads the active ones with any token; everything else wants settings.write.
  EXPECT_EQ(
      ids("?active_only=true&other=1", "kasir"),
      (std::vector<std::string>{"tunai", "transfer", "qris", "gopay", "ovo", "dana", "kredit"}));
  // Leaving the filter out and setting it to false both ask for the full list, so the cashier is
  // refused either way.
  for (const std::string query : {"", "?active_only=false"}) {
    auto refused = server().get("/payment-methods" + query, token("kasir"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "Akses ditolak");
  }
  // The value has to be a literal boolean. "1" is a bad request even for a cashier, who would get
  // 403 for the full list.
  EXPECT_EQ(server().get("/payment-methods?active_only=1", token("kasir")).status, 400);
  EXPECT_EQ(server().get("/payment-methods?active_only=true").status, 401);

  // Sales count; so does nothing else.
  std::string p = product("Jasa", 1000, "jasa");
  sold("[" + line(p, 1) + "]", "\"payment_method\": \"transfer\"");
  res = server().get("/payment-methods", token());
  // Index 1 is transfer in the order checked above, the method used by the one sale made here.
  EXPECT_EQ(res.json().as_array()[1].find("usage_count")->as_int(), 1);
}

TEST_F(PaymentMethods, IdsComeFromNames) {
  struct Case {
    std::string name, id;
  };
  // The order of these cases matters, because a suffix depends on the ids already taken: the
  // built-in qris holds the plain id, so the first "QRIS" becomes qris_2 and the second qris_3.
  // Runs of other characters collapse into one underscore and none is left at the ends, which is
  // how "E-Wallet (Lainnya)" gives e_wallet_lainnya. The é counts as such a character, while the
  // Kelvin sign is lowered to a plain k. A name with nothing usable falls back to "metode", which
  // is numbered the same way.
  for (const Case& c : std::vector<Case>{{"QRIS", "qris_2"},
                                         {"QRIS", "qris_3"},
                                         {"  Kartu Debit Bank\t", "kartu_debit_bank"},
                                         {"E-Wallet (Lainnya)", "e_wallet_lainnya"},
                                         {"Café 24 Jam", "caf_24_jam"},
                                         {"\xE2\x84\xAA"
                                          "artu",
                                          "kartu"},  // Kelvin sign
                                         {"!!!", "metode"},
                                         {"???", "metode_2"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(created(c.name), c.id);
  }
  // New methods go after the existing ones in steps of 10. The last built-in row has 90, so the
  // first created gets 100 and the third 120.
  EXPECT_EQ(lines("SELECT name, sort_order, is_active, is_system, is_credit FROM payment_methods "
                  "WHERE id IN ('qris_2', 'kartu_debit_bank') ORDER BY sort_order"),
            (std::vector<std::string>{"QRIS|100|1|0|0", "Kartu Debit Bank|120|1|0|0"}));
  // U+3000 is the ideographic space; it is trimmed like an ordinary one, so this name counts as
  // blank.
  auto blank = create(" \u3000 ");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, "Nama metode bayar wajib diisi");
  EXPECT_EQ(server().post("/payment-methods", "{\"name\": \"Baru\"}", token("kasir")).status, 403);
}

TEST_F(PaymentMethods, RenameSwitchAndDelete) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string message;
  };
  std::string mine = created("Voucher");
  std::string used = created("Giro");
  std::string p = product("Jasa", 1000, "jasa");
  sold("[" + line(p, 1) + "]", "\"payment_method\": " + kvtest::quoted(used));
  // The cases share one database and run in order. The unused method is deleted once and is then
  // not found, while the one with a sale can't be deleted. Activating qris, which is active
  // already, still succeeds.
  const std::vector<Case> cases = {
      {"PUT", "/payment-methods/tunai", R"({"name": " Cash "})", 200, R"({"success":true})"},
      {"PUT", "/payment-methods/nope", R"({"name": "X"})", 404, "Metode bayar tidak ditemukan"},
      {"PUT", "/payment-methods/tunai", R"({"name": " "})", 400, "Nama metode bayar wajib diisi"},
      {"DELETE", "/payment-methods/tunai", "", 400, "Metode bawaan sistem tidak dapat dihapus"},
      {"DELETE", "/payment-methods/" + used, "", 400,
       "Metode sudah dipakai transaksi — nonaktifkan saja"},
      {"DELETE", "/payment-methods/" + mine, "", 200, R"({"success":true})"},
      {"DELETE", "/payment-methods/" + mine, "", 404, "Metode bayar tidak ditemukan"},
      {"POST", "/payment-methods/kredit/deactivate", "", 400,
       "Metode kredit tidak dapat dinonaktifkan"},
      {"POST", "/payment-methods/tunai/deactivate", "", 200, R"({"success":true})"},
      {"POST", "/payment-methods/shopeepay/activate", "", 200, R"({"success":true})"},
      {"POST", "/payment-methods/qris/activate", "", 200, R"({"success":true})"},
      {"POST", "/payment-methods/nope/activate", "", 404, "Metode bayar tidak ditemukan"},
      {"POST", "/payment-methods/nope/deactivate", "", 404, "Metode bayar tidak ditemukan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The headers are written out because the HTTP method varies by case and goes through the
    // general request call.
    auto res = server().request(
        c.method, c.path, c.body,
        {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.message);
  }
  // The new name is stored trimmed, the id stays as it was, and the refused blank rename left no
  // trace.
  EXPECT_EQ(lines("SELECT id, name, is_active FROM payment_methods WHERE id IN ('tunai', "
                  "'shopeepay') ORDER BY sort_order"),
            (std::vector<std::string>{"tunai|Cash|0", "shopeepay|ShopeePay|1"}));
  // A switched-off method takes no new sale.
  auto res = sell("[" + line(p, 1) + "]");
  // `sell` pays with tunai by default, the method switched off in the cases above.
  EXPECT_EQ(res.body, "Metode bayar tidak valid atau nonaktif");
}

}  // namespace
}  // namespace salestest
