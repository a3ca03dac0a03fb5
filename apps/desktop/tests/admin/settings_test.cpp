// Store settings and the first-run setup through the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "admin/users_support.hpp"
#include "support/db.hpp"

namespace {

using kvtest::parse_json;
using kvtest::Server;
using kvtest::TempDir;

// What a shop that nobody has set up answers on GET /settings. It serves both as the expected
// answer of the first test and as the starting point of the round-trip test, so changing a default
// here affects both. The comparison covers the whole object: a key the server adds or drops fails
// it too.
const char* kFreshSettings = R"({
  "bind_host": "127.0.0.1", "deploy_mode": "standalone", "port": 4789,
  "receipt_auto_print": true, "receipt_footer_text": "Terima kasih atas kunjungan Anda",
  "receipt_paper_width": "80", "receipt_printer_name": "", "server_url": null,
  "setup_complete": false, "sku_auto_generate": false, "store_address": "",
  "store_name": "Kelvarind", "tax_enabled": false, "tax_rate": 0.0})";

TEST(Settings, FreshShopAnswersTheDefaultsWithoutAToken) {
  TempDir dir;
  kvtest::RunOptions options;
  // A support line set in the environment of the test run would add a key to the answer and break
  // the whole-object comparison.
  options.unset_env = {"KELVARIND_SUPPORT_LINE"};
  Server server(dir.path(), {}, options);
  auto res = server.get("/settings");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), parse_json(kFreshSettings));
}

// The login screen's support line comes from the installation alone: trimmed when set, and no
// key at all when unset or blank.
TEST(Settings, SupportLineOnlyWhenTheInstallationSetsOne) {
  // Each pair holds the raw environment value and the text to be shown; nullptr means the key must
  // be absent. The first case also has a non-ASCII character that must survive the trimming.
  const std::pair<const char*, const char*> cases[] = {
      {"  Bantuan: 0813-1111-2222 \u00b7 it@toko.id \n",
       "Bantuan: 0813-1111-2222 \u00b7 it@toko.id"},
      {" \t ", nullptr},
  };
  for (const auto& [raw, shown] : cases) {
    SCOPED_TRACE(raw);
    // The variable is handed over when the server starts, so each case gets its own server on an
    // empty folder.
    TempDir dir;
    kvtest::RunOptions options;
    options.set_env = {{"KELVARIND_SUPPORT_LINE", raw}};
    Server server(dir.path(), {}, options);
    auto settings = server.get("/settings").json();
    const kv::json::Value* line = settings.find("support_line");
    // The pointer is asserted before it is read, because an absent key comes back as null.
    if (shown) {
      ASSERT_TRUE(line);
      EXPECT_EQ(line->as_string(), shown);
    } else {
      EXPECT_FALSE(line);
    }
  }
}

// A flag reads true only for the stored integer 1. The shop's own columns turn '1' and 1.0 into
// integers; a foreign database whose flag columns have no type keeps them as text and real,
// and those read false.
TEST(Settings, FlagsAreTrueOnlyForTheStoredInteger1) {
  TempDir dir;
  const char* flags[] = {"tax_enabled", "sku_auto_generate", "receipt_auto_print",
                         "setup_complete"};
  {
    // The table is made before the server first opens the folder, so the server finds untyped flag
    // columns instead of making its own. In SQLite a column without a type stores '1' as text and
    // 1.0 as real, where an INTEGER column would turn both into 1. No row is inserted here, so the
    // updates below rely on one existing once the server has started.
    kvtest::Db foreign = kvtest::Db::in(dir.path());
    foreign.exec(
        "CREATE TABLE app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "deploy_mode TEXT NOT NULL DEFAULT 'standalone', "
        "bind_host TEXT NOT NULL DEFAULT '127.0.0.1', port INTEGER NOT NULL DEFAULT 4789, "
        "server_url TEXT, store_name TEXT NOT NULL DEFAULT 'Kelvarind', "
        "store_address TEXT DEFAULT '', tax_rate REAL NOT NULL DEFAULT 0, "
        "setup_complete NOT NULL DEFAULT 0, max_pending INTEGER NOT NULL DEFAULT 20, "
        "receipt_auto_print NOT NULL DEFAULT 1, receipt_paper_width TEXT NOT NULL DEFAULT '80', "
        "receipt_printer_name TEXT DEFAULT '', receipt_footer_text TEXT DEFAULT '', "
        "tax_enabled NOT NULL DEFAULT 0, sku_auto_generate NOT NULL DEFAULT 0)");
  }
  Server server(dir.path());
  // This second connection writes beside the running server, so a server that answered from values
  // held since its start would fail the cases.
  kvtest::Db db = kvtest::Db::in(dir.path());
  struct Case {
    const char* stored;
    bool expected;
  };
  // The stored 1 comes first and must read true; '1' right after it must turn the flag false
  // again, which shows that the update was seen, even for receipt_auto_print, whose default is 1.
  // The value 2 shows that being nonzero is not enough.
  const Case cases[] = {{"1", true}, {"'1'", false}, {"1.0", false}, {"2", false}, {"0", false}};
  for (const char* column : flags) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(column) + " = " + c.stored);
      // No WHERE is needed, since the CHECK on id allows a single row.
      db.exec(std::string("UPDATE app_settings SET ") + column + " = " + c.stored);
      auto res = server.get("/settings");
      ASSERT_EQ(res.status, 200) << res.body;
      const auto settings = res.json();
      EXPECT_EQ(*settings.find(column), kv::json::Value(c.expected));
    }
  }
}

// Each body is applied in turn on one shop; `changes` are the keys it must move, every other
// key must stay as it was.
struct SettingsCase {
  // Sent as it stands, so it may also be JSON that is not an object, such as [] or 7.
  const char* body;
  // A JSON object merged over the expected settings; {} means the request succeeds and moves
  // nothing.
  const char* changes;
};

TEST(Settings, UpdatesRoundTripMemberByMember) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  const SettingsCase cases[] = {
      {R"({"tax_rate": 150})", R"({"tax_rate": 100.0})"},
      {R"({"tax_rate": -5})", R"({"tax_rate": 0.0})"},
      {R"({"tax_rate": 11.5, "tax_enabled": true})", R"({"tax_rate": 11.5, "tax_enabled": true})"},
      {R"({"tax_rate": "11", "tax_enabled": 0})", "{}"},
      {R"({"receipt_auto_print": 0})", "{}"},
      {R"({"receipt_auto_print": false})", R"({"receipt_auto_print": false})"},
      {R"({"deploy_mode": "server"})", R"({"deploy_mode": "server", "bind_host": "0.0.0.0"})"},
      {R"({"deploy_mode": "Server"})", R"({"deploy_mode": "Server", "bind_host": "127.0.0.1"})"},
      {R"({"port": 5000, "setup_complete": true, "bind_host": "1.2.3.4", "server_url": "x"})",
       "{}"},
      {R"({"store_name": "", "store_address": "  Jl. Merdeka 1  ", "sku_auto_generate": true})",
       R"({"store_name": "", "store_address": "  Jl. Merdeka 1  ", "sku_auto_generate": true})"},
      {R"({"receipt_paper_width": "58", "receipt_printer_name": "EPSON TM",
           "receipt_footer_text": "Sampai jumpa", "store_name": null})",
       R"({"receipt_paper_width": "58", "receipt_printer_name": "EPSON TM",
           "receipt_footer_text": "Sampai jumpa"})"},
      {"{}", "{}"},
      {"[]", "{}"},
      {"7", "{}"},
  };
  kv::json::Value expected = parse_json(kFreshSettings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = server.put("/settings", c.body, owner);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.json(), parse_json(R"({"success": true})"));
    const auto changes = parse_json(c.changes);
    // The changes stay in `expected` for later cases, so a value that slips back afterwards is
    // caught as well.
    for (const auto& [key, value] : changes.as_object()) expected[key] = value;
    EXPECT_EQ(server.get("/settings").json(), expected);
  }
}

TEST(Settings, RefusalsChangeNothing) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  std::string manager = kvtest::make_user(server, owner, "manajer", "manager");
  std::string cashier = kvtest::make_user(server, owner, "kasir", "kasir");
  // Kept as raw text, so even a difference in formatting or key order would count as a change.
  const auto before = server.get("/settings").body;

  struct Refusal {
    const char* what;
    std::string token;
    const char* body;
    int status;
    const char* text;  // null: any text
  };
  // The port cases pair a valid member with the bad port: had store_name or tax_rate been written
  // before the port was checked, the comparison with `before` would fail.
  const Refusal refusals[] = {
      {"no token", "", R"({"store_name": "X"})", 401, "Missing token"},
      {"manager", manager, R"({"store_name": "X"})", 403, "Akses ditolak"},
      {"cashier", cashier, R"({"store_name": "X"})", 403, "Akses ditolak"},
      {"a body that cannot be read comes before the role", cashier, "{", 400, nullptr},
      {"port 0", owner, R"({"store_name": "X", "port": 0})", 400, "Port harus antara 1 dan 65535"},
      {"port too high", owner, R"({"tax_rate": 5, "port": 65536})", 400,
       "Port harus antara 1 dan 65535"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto res = server.put("/settings", r.body, r.token);
    EXPECT_EQ(res.status, r.status) << res.body;
    if (r.text) {
      EXPECT_EQ(res.body, r.text);
    }
    EXPECT_EQ(server.get("/settings").body, before);
  }
}

TEST(Setup, RunsOnceAndKeepsWhatItDoesNotSet) {
  TempDir dir;
  Server server(dir.path());
  std::string owner = kvtest::login(server);
  // These values differ from the defaults, so the final comparison can tell a kept value from one
  // that was reset.
  ASSERT_EQ(server
                .put("/settings",
                     R"({"tax_enabled": true, "tax_rate": 11, "sku_auto_generate": true,
                           "receipt_paper_width": "58", "store_address": "Jl. Pasar"})",
                     owner)
                .status,
            200);

  // Body and port faults are refused before anything is written.
  EXPECT_EQ(server.post("/setup", R"({"deploy_mode": "server", "store_name": "A", "port": 4789.5})")
                .status,
            422);
  // A missing store_name or a fractional port answers 422, while a whole number outside 1 to 65535
  // answers 400 with the port message.
  EXPECT_EQ(server.post("/setup", R"({"deploy_mode": "server"})").status, 422);
  for (const char* port : {"0", "65536", "-1"}) {
    auto res = server.post(
        "/setup",
        std::string(R"({"deploy_mode": "server", "store_name": "A", "port": )") + port + "}");
    EXPECT_EQ(res.status, 400) << port;
    EXPECT_EQ(res.body, "Port harus antara 1 dan 65535");
  }
  // The setup must still be open here, or the valid request below would be refused with 403.
  EXPECT_FALSE(server.get("/settings").json().find("setup_complete")->as_bool());

  auto res = server.post("/setup", R"({"deploy_mode": "server", "store_name": "Toko Maju"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), parse_json(R"({"success": true})"));
  auto settings = server.get("/settings").json();
  // The address, the paper width and the rate of 11 survive. tax_enabled and sku_auto_generate
  // were true and are absent from the setup body, yet they end up false.
  EXPECT_EQ(settings, parse_json(R"({
    "bind_host": "0.0.0.0", "deploy_mode": "server", "port": 4789,
    "receipt_auto_print": true, "receipt_footer_text": "Terima kasih atas kunjungan Anda",
    "receipt_paper_width": "58", "receipt_printer_name": "", "server_url": null,
    "setup_complete": true, "sku_auto_generate": false, "store_address": "Jl. Pasar",
    "store_name": "Toko Maju", "tax_enabled": false, "tax_rate": 11.0})"));

  // The body and its port are valid, so the 403 comes from the setup already being done.
  res = server.post("/setup", R"({"deploy_mode": "standalone", "store_name": "Lain", "port": 80})");
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "Akses ditolak");
  EXPECT_EQ(server.get("/settings").json(), settings);
}

TEST(Setup, ConcurrentSetupsLetExactlyOneThrough) {
  TempDir dir;
  Server server(dir.path());
  constexpr int kRequests = 6;
  // Atomic because the request threads count at the same time.
  std::atomic<int> passed{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // The index is copied because the loop goes on changing it; the rest is captured by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto res = server.post("/setup", R"({"deploy_mode": "standalone", "store_name": "Toko )" +
                                           std::to_string(i) +
                                           R"(", "port": 4790, "server_url": "http://kasir"})");
      if (res.status == 200) ++passed;
      if (res.status == 403) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  // One pass and five refusals add up to all six requests, so any other status, such as a 500 from
  // a busy database, fails the test.
  EXPECT_EQ(passed.load(), 1);
  EXPECT_EQ(refused.load(), kRequests - 1);
  auto settings = server.get("/settings").json();
  // Neither value is a default (4789 and null), so they must come from the request that got
  // through.
  EXPECT_EQ(settings.find("port")->as_int(), 4790);
  EXPECT_EQ(settings.find("server_url")->as_string(), "http://kasir");
}

}  // namespace
