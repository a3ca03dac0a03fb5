/*
 * Runs one server on a temporary folder for a whole suite and gives the tests two ways to it: HTTP
 * calls with the owner token, and a second SQLite connection to the same database file. The folder
 * and then the server must exist before db() is first called, because it opens the file there and
 * keeps the connection. Rows pile up across the tests of a suite, so SetUp neutralises old
 * products instead of starting afresh.
 */
#include "fixture.hpp"

#include "core/auth/passwords.hpp"
#include "core/util/uuid.hpp"

namespace kvtest {

std::unique_ptr<TempDir> ProductsTest::dir_;
std::unique_ptr<Server> ProductsTest::server_;
std::unique_ptr<kv::db::Connection> ProductsTest::db_;
std::string ProductsTest::token_;

void ProductsTest::SetUpTestSuite() {
  dir_ = std::make_unique<TempDir>();
  server_ = std::make_unique<Server>(dir_->path());
  // Until the start-up seeds its first administrator, the tests bring their own.
  if (count("SELECT COUNT(*) FROM users WHERE username = ?", kAdminUser) == 0) {
    auto hash = kv::auth::hash_password(kAdminPassword);
    ASSERT_TRUE(hash.ok());
    auto done = db().execute(
        "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, ?, ?, 'owner')",
        kv::new_uuid(), kAdminUser, *hash, kAdminUser);
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
  token_ = login(*server_);
}

void ProductsTest::TearDownTestSuite() {
  // The reverse of the order of creation: the connection and the server use files in the folder,
  // so they go first. Clearing `db_` also makes the next suite open its own database instead of
  // reusing this one.
  db_.reset();
  server_.reset();
  dir_.reset();
}

void ProductsTest::SetUp() {
  // Put aside with their codes, which a code held once would otherwise keep from later tests.
  exec("UPDATE products SET is_active = 0, sku = NULL");
  exec("UPDATE product_units SET barcode = NULL");
  // With automatic codes off, a product created without an SKU keeps NULL; a test that wants them
  // switches the setting on after this.
  exec("UPDATE app_settings SET sku_auto_generate = 0");
}

kv::db::Connection& ProductsTest::db() {
  if (!db_) {
    auto conn = kv::db::Connection::open((dir_->path() / "kelvarind.db").string());
    if (!conn) throw std::runtime_error(conn.error().message);
    db_ = std::move(*conn);
  }
  return *db_;
}

// An empty `arg` means that the statement has no placeholder, so an empty string cannot be bound
// through here. The -1 after a failure cannot be mistaken for a row count.
std::int64_t ProductsTest::count(const std::string& sql, const std::string& arg) {
  auto n = arg.empty() ? db().query_int(sql) : db().query_int(sql, arg);
  EXPECT_TRUE(n.ok()) << sql << ": " << (n ? "" : n.error().message);
  return n ? *n : -1;
}

std::string ProductsTest::text(const std::string& sql, const std::string& arg) {
  auto stmt = db().query(sql, arg);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt) return "";
  auto row = stmt->step();
  if (!row || !*row) return "";
  return stmt->col_opt_text(0).value_or("");
}

void ProductsTest::exec(const std::string& sql) {
  auto done = db().exec(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message;
}

std::string ProductsTest::create(const std::string& body) {
  auto res = server().post("/products", body, token());
  EXPECT_EQ(res.status, 200) << body << " -> " << res.body;
  if (res.status != 200) return "";
  return res.json().find("id")->as_string();
}

// Reads the whole list without paging keys, so the position of the product does not matter, and
// returns a copy of the first exact match.
kv::json::Value ProductsTest::listed(const std::string& name) {
  auto res = server().get("/products", token());
  EXPECT_EQ(res.status, 200) << res.body;
  kv::json::Value all = res.json();
  if (!all.is_array()) return {};
  for (const auto& p : all.as_array()) {
    if (p.find("name")->as_string() == name) return p;
  }
  ADD_FAILURE() << "not listed: " << name;
  return {};
}

// Name and password follow from the role ("kasir" gives role-kasir and pw-kasir-1234), so a second
// call in the same suite finds the account and just logs in.
std::string ProductsTest::login_role(const std::string& role) {
  std::string username = "role-" + role;
  std::string password = "pw-" + role + "-1234";
  if (count("SELECT COUNT(*) FROM users WHERE username = ?", username) == 0) {
    auto hash = kv::auth::hash_password(password);
    if (hash) {
      auto done = db().execute(
          "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, ?, ?, ?)",
          kv::new_uuid(), username, *hash, username, role);
      EXPECT_TRUE(done.ok());
    }
  }
  return login(server(), username, password);
}

// Inserts clerk, sale and line in the order in which they refer to each other. Fresh UUIDs in the
// username and the invoice number keep repeated calls apart.
void ProductsTest::add_sale_line(const std::string& product_id, const std::string& unit_id) {
  std::string sale = kv::new_uuid();
  std::string clerk = kv::new_uuid();
  auto u = db().execute(
      "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, 'x', 'x', "
      "'kasir')",
      clerk, "clerk-" + clerk);
  ASSERT_TRUE(u.ok()) << u.error().message;
  auto s = db().execute(
      "INSERT INTO sales (id, invoice_no, payment_method, created_by) VALUES (?, ?, 'tunai', ?)",
      sale, "JL-" + sale, clerk);
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto line = db().execute(
      "INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name, "
      "product_type, qty, qty_base, unit_price, subtotal) "
      "VALUES (?, ?, ?, ?, 'x', 'x', 'barang', 1, 1, 0, 0)",
      kv::new_uuid(), sale, product_id, unit_id);
  ASSERT_TRUE(line.ok()) << line.error().message;
}

}  // namespace kvtest
