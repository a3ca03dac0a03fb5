/*
 * Gives each test a fresh database with a running server on it, reachable both over HTTP and by
 * direct SQL. SetUp lays out the schema, inserts the users through db_ and starts server_ last, so
 * both work on the same directory. Requests pass through send, which gets its bearer token from
 * token; that logs a role in once and keeps the result in tokens_. The expectation helpers check
 * status and body together, while rows and all_rows turn stored data into plain strings, so a test
 * can compare the database before and after a request.
 */
#include "fixture.hpp"

#include <thread>

#include "core/auth/passwords.hpp"
#include "core/util/number.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"
#include "support/stock_invariant.hpp"

namespace stocktest {

namespace {

constexpr const char* kPassword = "rahasia-uji-1";
const char* const kRoles[] = {"owner", "manager", "kasir", "pembelian"};

// bcrypt is slow on purpose; one hash serves every user of every test.
const std::string& password_hash() {
  static const std::string hash = [] {
    auto made = kv::auth::hash_password(kPassword);
    // A failed hash becomes an empty string, which SetUp turns into a fatal failure before it
    // inserts a user.
    return made ? *made : std::string();
  }();
  return hash;
}

std::string text(double value) {
  return kv::format_shortest(value);
}

}  // namespace

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // A quote inside the text is doubled, so it's becomes 'it''s' and does not end the literal
    // early.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

namespace {}  // namespace

std::string quoted(const std::string& text) {
  std::string out;
  kv::json::append_quoted(out, text);
  return out;
}

const kv::json::Value& member(const kv::json::Value& value, const std::string& key) {
  // Static because the function returns a reference: after the non-fatal failure below, the caller
  // goes on reading this empty value, which must outlive the call.
  static const kv::json::Value missing;
  const kv::json::Value* found = value.find(key);
  if (!found) {
    ADD_FAILURE() << "no member " << key << " in " << kv::json::dump(value);
    return missing;
  }
  return *found;
}

void Shop::SetUp() {
  // The schema without sample products; the users are in place before the one start.
  kvtest::make_current_layout(dir_.path(), false);
  db_.emplace(kvtest::Db::in(dir_.path()));
  sql("UPDATE app_settings SET skip_sample_products = 1");
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
  // users.
  ASSERT_FALSE(password_hash().empty());
  for (const char* role : kRoles) {
    std::string id = kv::new_uuid();
    user_ids_[role] = id;
    // The username pattern "uji_" plus role is rebuilt in token for the login, so the two must
    // change together.
    sql("INSERT INTO users (id, username, password_hash, name, role) VALUES ('" + id + "', 'uji_" +
        role + "', '" + password_hash() + "', 'Uji " + role + "', '" + role + "')");
  }
  // Members are destroyed in reverse order of declaration: db_ goes first, then server_, and dir_
  // last, so the directory outlives both users of it.
  server_.emplace(dir_.path());
}

const std::string& Shop::token(const std::string& role) const {
  auto it = tokens_.find(role);
  if (it == tokens_.end()) {
    // Map nodes do not move, so a reference returned earlier stays valid when another role logs in
    // later.
    it = tokens_.emplace(role, kvtest::login(*server_, "uji_" + role, kPassword)).first;
  }
  return it->second;
}

kvtest::Response Shop::send(const std::string& method, const std::string& path,
                            const std::string& body, const std::string& role) const {
  kvtest::Server::Headers headers;
  if (!role.empty()) headers.emplace_back("Authorization", "Bearer " + token(role));
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return server().request(method, path, body, headers);
}

kvtest::Response Shop::get(const std::string& path) const {
  return send("GET", path, "", "manager");
}
kvtest::Response Shop::post(const std::string& path, const std::string& body) const {
  return send("POST", path, body, "manager");
}
kvtest::Response Shop::put(const std::string& path, const std::string& body) const {
  return send("PUT", path, body, "manager");
}
kvtest::Response Shop::del(const std::string& path) const {
  return send("DELETE", path, "", "manager");
}

std::string Shop::create(const std::string& path, const std::string& body) const {
  auto res = post(path, body);
  // EXPECT rather than ASSERT, because a GoogleTest ASSERT cannot be used in a function that
  // returns a value; the check below then avoids parsing an error body as JSON.
  EXPECT_EQ(res.status, 200) << path << " " << body << " -> " << res.body;
  if (res.status != 200) return "";
  return member(res.json(), "id").as_string();
}

void Shop::expect_answer(const kvtest::Response& res, int status, const std::string& text,
                         const std::string& what) {
  EXPECT_EQ(res.status, status) << what << " -> " << res.body;
  // The expected text picks the mode, not the reply: rfind from position 0 is a prefix test, and
  // other texts must equal the whole body.
  if (text.rfind("Failed to", 0) == 0) {
    EXPECT_EQ(res.body.rfind(text, 0), 0u) << what << " -> " << res.body;
  } else {
    EXPECT_EQ(res.body, text) << what;
  }
}

std::vector<kvtest::Response> Shop::in_parallel(int count,
                                                const std::function<kvtest::Response()>& request) {
  // Sized before the first thread starts, so the references held by the threads stay valid. Each
  // thread writes its own element, and the joins finish before the vector is returned.
  std::vector<kvtest::Response> replies(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (auto& reply : replies) threads.emplace_back([&reply, &request] { reply = request(); });
  for (auto& t : threads) t.join();
  return replies;
}

void Shop::expect_answers(const std::string& method, const std::string& path,
                          const std::vector<Expected>& cases) const {
  for (const Expected& c : cases) {
    bool get = method == "GET";
    // The same input field travels as the query string of a GET or as the body of another method.
    auto res = send(method, get ? path + "?" + c.input : path, get ? "" : c.input, c.role);
    expect_answer(res, c.status, c.text, method + " " + path + " " + c.role + " " + c.input);
  }
}

kv::json::Value Shop::expect_page(const std::string& path, const std::vector<std::string>& ids,
                                  std::int64_t total, std::int64_t page, std::int64_t limit) const {
  auto res = get(path);
  EXPECT_EQ(res.status, 200) << path << " -> " << res.body;
  // An error reply is not parsed; the caller gets an empty value and the failure is already
  // recorded.
  if (res.status != 200) return {};
  auto reply = res.json();
  std::vector<std::string> listed;
  for (const auto& item : member(reply, "items").as_array()) {
    listed.push_back(member(item, "id").as_string());
  }
  EXPECT_EQ(listed, ids) << path;
  EXPECT_EQ(member(reply, "total").as_int(), total) << path;
  EXPECT_EQ(member(reply, "page").as_int(), page) << path;
  EXPECT_EQ(member(reply, "limit").as_int(), limit) << path;
  return reply;
}

kvtest::Response Shop::one_succeeded(const std::vector<kvtest::Response>& replies, int status,
                                     const std::string& text) {
  kvtest::Response done;
  int count = 0;
  for (const auto& r : replies) {
    if (r.status == 200) {
      ++count;
      done = r;
    } else {
      expect_answer(r, status, text, "a concurrent request");
    }
  }
  // Not fatal: with no success the default reply is returned, with several the last one, so a
  // caller that needs the reply checks its status first.
  EXPECT_EQ(count, 1);
  return done;
}

void Shop::sql(const std::string& text) {
  db_->exec(text);
}

std::vector<std::string> Shop::rows(const std::string& query) {
  std::vector<std::string> out;
  for (const kvtest::Row& row : db_->rows(query)) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) line += '|';
      // NULL gets its own marker, so it differs from an empty string: the row (1, NULL, '') reads
      // "1|<null>|".
      line += row[i].value_or("<null>");
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string Shop::one(const std::string& query) {
  auto all = rows(query);
  return all.empty() ? std::string() : all.front();
}

std::vector<std::string> Shop::all_rows() {
  std::vector<std::string> out;
  // Tables named sqlite_ are left out, as they hold SQLite's own bookkeeping, which may change
  // without any change to the shop's data.
  for (const auto& table :
       rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name")) {
    // The heading ties rows to their table, so equal rows in different tables cannot be confused.
    out.push_back("# " + table);
    // Sorting by rowid makes two snapshots comparable. It needs tables that have a rowid; one
    // declared WITHOUT ROWID would make this query fail.
    for (auto& row : rows("SELECT * FROM \"" + table + "\" ORDER BY rowid")) {
      out.push_back(std::move(row));
    }
  }
  return out;
}

::testing::AssertionResult Shop::stock_matches_layers() {
  return kvtest::stock_matches_layers(db_->conn());
}

void Shop::product(const std::string& id, const std::string& name, const std::string& stock,
                   const std::string& price_buy, const std::string& type,
                   const std::optional<std::string>& unit, const std::string& sku) {
  // sku, stock and price_buy go in as raw SQL, so a text code must bring its own quotes; name is
  // quoted here.
  sql("INSERT INTO products (id, name, sku, product_type, price_buy_base, stock_base) VALUES ('" +
      id + "', " + sql_text(name) + ", " + sku + ", '" + type + "', " + price_buy + ", " + stock +
      ")");
  if (unit) {
    sql("INSERT INTO product_units (id, product_id, unit_name, conversion_factor, is_base) "
        "VALUES ('" +
        id + "-unit', '" + id + "', " + sql_text(*unit) + ", 1, 1)");
  }
}

void Shop::layer(const std::string& id, const std::string& product_id, double unit_cost,
                 double remaining, const std::string& created_at, std::optional<double> initial) {
  // Writes the layer alone and leaves products.stock_base as it is. The caller must give the
  // product a figure equal to the sum of its layers if stock_matches_layers is to hold.
  sql("INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
      "qty_initial, qty_remaining, created_at) VALUES ('" +
      id + "', '" + product_id + "', 'purchase', NULL, " + text(unit_cost) + ", " +
      text(initial.value_or(remaining)) + ", " + text(remaining) + ", '" + created_at + "')");
}

std::string Shop::category_id(const std::string& name) {
  return one("SELECT id FROM expense_categories WHERE name = " + sql_text(name) +
             " ORDER BY rowid LIMIT 1");
}

}  // namespace stocktest
