/*
 * Starts the server on a temporary folder, opens the database in that folder beside it, and logs
 * the owner in. Fixture rows go straight in through the database, while the ok_ helpers send
 * requests over HTTP with the owner's token and expect 200. SetUp has to run first, since the
 * server and the database are empty optionals until then. Role tokens are kept until the server is
 * restarted.
 */
#include "support/trade.hpp"

#include <cmath>
#include <limits>

#include "core/auth/passwords.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"

namespace kvtest {

namespace {

constexpr const char* kRolePassword = "uji-peran-77";

// bcrypt is slow on purpose: one hash serves every role user of the process.
const std::string& role_password_hash() {
  // Worked out on the first call and kept for the process. A failed hash stays as an empty string,
  // which token() checks for.
  static const std::string hash = [] {
    auto made = kv::auth::hash_password(kRolePassword);
    return made ? *made : std::string();
  }();
  return hash;
}

// The failure is recorded without stopping the test, so supplier(), customer() and product() still
// return their ids when a row was not written.
template <class... Args>
void write(Db& db, const std::string& sql, const Args&... args) {
  auto done = db.conn().execute(sql, args...);
  if (!done) ADD_FAILURE() << sql << ": " << done.error().message;
}

// The status is checked before the body is parsed, so an error reply is shown as text and the
// caller gets a default Value.
kv::json::Value ok_json(const Response& res, const std::string& what) {
  EXPECT_EQ(res.status, 200) << what << " -> " << res.body;
  if (res.status != 200) return {};
  return res.json();
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string out;
  kv::json::append_quoted(out, text);
  return out;
}

std::string str(const kv::json::Value& value, const std::string& key) {
  const auto* member = value.find(key);
  return member && member->is_string() ? member->as_string() : std::string();
}

// NaN equals nothing, itself included, so a missing figure cannot pass for a real 0 in a
// comparison.
double num(const kv::json::Value& value, const std::string& key) {
  const auto* member = value.find(key);
  return member && member->is_number() ? member->as_double()
                                       : std::numeric_limits<double>::quiet_NaN();
}

void TradeTest::SetUp() {
  server_.emplace(dir_.path());
  db_.emplace(Db::in(dir_.path()));
  owner_token_ = login(*server_);
  ASSERT_FALSE(owner_token_.empty());
}

// The old Server is destroyed before the new one is built, so the two do not share the folder. db_
// stays open throughout. Clearing the map ends the references token() has handed out, so callers
// must ask for them again.
void TradeTest::restart_server() {
  server_.reset();
  server_.emplace(dir_.path());
  owner_token_ = login(*server_);
  role_tokens_.clear();
}

// The returned reference points into the map and survives the adding of other roles, because map
// nodes do not move.
const std::string& TradeTest::token(const std::string& role) {
  auto it = role_tokens_.find(role);
  if (it != role_tokens_.end()) return it->second;
  EXPECT_FALSE(role_password_hash().empty());
  std::string username = "uji_" + role;
  write(*db_, "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, ?, ?, ?)",
        kv::new_uuid(), username, role_password_hash(), "Uji " + role, role);
  return role_tokens_.emplace(role, login(*server_, username, kRolePassword)).first->second;
}

std::string TradeTest::owner_id() {
  return text("SELECT id FROM users WHERE username = 'admin'");
}

std::string TradeTest::supplier(const std::string& name) {
  std::string id = kv::new_uuid();
  write(*db_, "INSERT INTO suppliers (id, name) VALUES (?, ?)", id, name);
  return id;
}

std::string TradeTest::customer(const std::string& name) {
  std::string id = kv::new_uuid();
  write(*db_, "INSERT INTO customers (id, name) VALUES (?, ?)", id, name);
  return id;
}

// unit_ids[i] belongs to units[i]. The units are written as given, with no check that exactly one
// of them is the base.
ProductRows TradeTest::product(const std::string& name, const std::vector<UnitSpec>& units,
                               const std::string& type) {
  ProductRows out{kv::new_uuid(), {}};
  write(*db_, "INSERT INTO products (id, name, product_type, price_sell) VALUES (?, ?, ?, 0)",
        out.id, name, type);
  for (const auto& unit : units) {
    std::string unit_id = kv::new_uuid();
    write(*db_,
          "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, is_base) "
          "VALUES (?, ?, ?, ?, ?)",
          unit_id, out.id, unit.name, unit.factor, unit.is_base);
    out.unit_ids.push_back(unit_id);
  }
  return out;
}

std::string TradeTest::text(const std::string& sql) {
  return db_->scalar(sql).value_or("");
}

// NaN when there is no value; text that does not start with a number makes std::stod throw.
double TradeTest::number(const std::string& sql) {
  auto value = db_->scalar(sql);
  return value ? std::stod(*value) : std::nan("");
}

std::vector<std::string> TradeTest::lines(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : db_->rows(sql)) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) line += '|';
      line += row[i].value_or("<null>");
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The request is part of the label, so a failure shows what was sent next to the reply.
kv::json::Value TradeTest::ok_post(const std::string& path, const std::string& body) {
  return ok_json(server_->post(path, body, owner_token_), "POST " + path + " " + body);
}

kv::json::Value TradeTest::ok_put(const std::string& path, const std::string& body) {
  return ok_json(server_->put(path, body, owner_token_), "PUT " + path + " " + body);
}

kv::json::Value TradeTest::ok_get(const std::string& path) {
  return ok_json(server_->get(path, owner_token_), "GET " + path);
}

}  // namespace kvtest
