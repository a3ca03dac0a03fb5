/*
 * Gives each test its own server and database, and the helpers that drive them. Set-up starts the
 * server once to build the database, stops it, adds one user per role by SQL and starts it again.
 * After that the HTTP helpers act as the owner through a token fetched on first use, while the SQL
 * helpers open the same database file beside the running server. A helper that fails marks the
 * test as failed and still returns a value, so its caller runs on.
 */
#include "fixture.hpp"

#include "core/db/sqlite.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"

namespace mdtest {

namespace {

constexpr const char* kPassword = "rahasia-uji-1";
// Each role is also the tail of its username, uji_ plus the role, which token() relies on to log
// in.
const char* const kRoles[] = {"owner", "manager", "kasir", "pembelian"};

}  // namespace

std::string quoted(const std::string& text) {
  std::string out;
  kv::json::append_quoted(out, text);
  return out;
}

std::vector<std::string> column(const kvtest::Response& res, const std::string& key) {
  std::vector<std::string> out;
  kv::json::Value list = res.json();
  if (!list.is_array()) {
    ADD_FAILURE() << "not an array: " << res.body;
    return out;
  }
  for (const auto& item : list.as_array()) {
    const auto* value = item.find(key);
    // A placeholder keeps the positions, so a comparison with the expected ids fails visibly
    // instead of shifting.
    out.push_back(value && value->is_string() ? value->as_string() : "<missing>");
  }
  return out;
}

void MasterData::SetUp() {
  // The first start builds the schema and the default rows; users are added while the server
  // is down so it starts with them in place.
  server_.emplace(dir_.path());
  server_->stop();
  server_.reset();
  // An empty hash stops the set-up here, before it could be stored and show up later as a failed
  // login.
  ASSERT_FALSE(kvtest::password_hash(kPassword).empty());
  for (const char* role : kRoles) {
    std::string id = kv::new_uuid();
    user_ids_[role] = id;
    sql("INSERT INTO users (id, username, password_hash, name, role) VALUES ('" + id + "', 'uji_" +
        role + "', '" + kvtest::password_hash(kPassword) + "', 'Uji " + role + "', '" + role +
        "')");
  }
  server_.emplace(dir_.path());
}

// The reference points into a std::map, whose entries stay put when others are added, so a test
// may hold one token while it fetches another.
const std::string& MasterData::token(const std::string& role) const {
  auto it = tokens_.find(role);
  if (it == tokens_.end()) {
    it = tokens_.emplace(role, kvtest::login(*server_, "uji_" + role, kPassword)).first;
  }
  return it->second;
}

// ASSERT leaves only this function: after a failed statement the calling test still goes on.
void MasterData::sql(const std::string& text) const {
  auto conn = kv::db::Connection::open((dir_.path() / "kelvarind.db").string());
  ASSERT_TRUE(conn) << conn.error().message;
  auto done = (*conn)->exec(text);
  ASSERT_TRUE(done) << done.error().message << "\n" << text;
}

std::int64_t MasterData::count(const std::string& query) const {
  auto conn = kv::db::Connection::open((dir_.path() / "kelvarind.db").string());
  if (!conn) {
    ADD_FAILURE() << conn.error().message;
    // No COUNT gives -1, so a failed query is not mistaken for an empty table.
    return -1;
  }
  auto n = (*conn)->query_int(query);
  if (!n) {
    ADD_FAILURE() << n.error().message << "\n" << query;
    return -1;
  }
  return *n;
}

std::string MasterData::create(const std::string& path, const std::string& body) const {
  auto res = server().post(path, body, owner());
  EXPECT_EQ(res.status, 200) << path << " " << body << " -> " << res.body;
  if (res.status != 200) return "";
  kv::json::Value reply = res.json();
  const auto* id = reply.find("id");
  EXPECT_TRUE(id && id->is_string()) << res.body;
  if (!id || !id->is_string()) return "";
  EXPECT_EQ(res.body, "{\"id\":" + quoted(id->as_string()) + "}");
  EXPECT_EQ(id->as_string().size(), 36u);
  return id->as_string();
}

kv::json::Value MasterData::find_in_list(const std::string& path, const std::string& id) const {
  auto res = server().get(path, owner());
  EXPECT_EQ(res.status, 200) << res.body;
  auto list = res.json();
  if (!list.is_array()) {
    ADD_FAILURE() << path << " is not an array: " << res.body;
    return {};
  }
  for (const auto& item : list.as_array()) {
    const auto* item_id = item.find("id");
    if (item_id && item_id->is_string() && item_id->as_string() == id) return item;
  }
  return {};
}

}  // namespace mdtest
