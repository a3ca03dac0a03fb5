/*
 * Seeds rows straight into the test server's database with SQL and then drives the server over
 * HTTP, so a test can set up a catalogue and check what a sale did to it. The seeding helpers make
 * their own ids and return them where later calls need one. A product has to be inserted before
 * its layers, because each layer also raises the stock figure on the product row. The sale helpers
 * assemble JSON as text, post it with a role's token and read the reply back. Snapshots of the
 * written tables let a test compare the state before and after a refused request.
 */
#include "fixture.hpp"

#include "core/util/number.hpp"
#include "core/util/uuid.hpp"
#include "support/stock_invariant.hpp"

namespace salestest {

namespace {

// The assertion ends only this function, so after a failed statement the calling helper still runs
// on and returns its id; the test is marked failed with the SQL and the database's message.
template <class... Args>
void run(kv::db::Connection& conn, const std::string& sql, const Args&... args) {
  auto done = conn.execute(sql, args...);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

}  // namespace

std::string real_text(double value) {
  std::string text = kv::format_shortest(value);
  return text.find('.') == std::string::npos ? text + ".0" : text;
}

std::string line(const std::string& product_id, double qty, const std::string& extra) {
  return "{\"product_id\": " + kvtest::quoted(product_id) +
         ", \"qty\": " + kv::format_shortest(qty) + (extra.empty() ? "" : ", " + extra) + "}";
}

const std::string& SalesTest::token(const std::string& role) {
  return role == "owner" ? owner() : TradeTest::token(role);
}

// The username query needs the role's user to be there, so the token is requested first and its
// value dropped. For "kasir" the name looked up is "uji_kasir".
std::string SalesTest::user_id(const std::string& role) {
  if (role == "owner") return owner_id();
  token(role);
  return text("SELECT id FROM users WHERE username = 'uji_" + role + "'");
}

std::string SalesTest::product(const std::string& name, double price_sell,
                               const std::string& type) {
  std::string id = kv::new_uuid();
  run(db().conn(),
      "INSERT INTO products (id, name, product_type, base_unit_name, price_buy_base, price_sell, "
      "stock_base) VALUES (?, ?, ?, 'pcs', 0, ?, 0)",
      id, name, type, price_sell);
  return id;
}

std::string SalesTest::unit(const std::string& product_id, const std::string& name, double factor,
                            std::optional<double> price_sell) {
  std::string id = kv::new_uuid();
  run(db().conn(),
      "INSERT INTO product_units (id, product_id, unit_name, conversion_factor, price_sell) "
      "VALUES (?, ?, ?, ?, ?)",
      id, product_id, name, factor, price_sell);
  return id;
}

// An empty `max_qty` is bound as NULL and leaves the tier open at the top.
void SalesTest::tier(const std::string& product_id, double min_qty, std::optional<double> max_qty,
                     double price, const std::string& label, int sort_order) {
  run(db().conn(),
      "INSERT INTO price_tiers (id, product_id, min_qty, max_qty, price_per_base_unit, label, "
      "sort_order) VALUES (?, ?, ?, ?, ?, ?, ?)",
      kv::new_uuid(), product_id, min_qty, max_qty, price, label, sort_order);
}

// `qty` is bound twice, so a new layer starts with its remaining quantity equal to its initial
// one. The product's stock rises by the same amount: layers of 3 and 5 give 8, which keeps
// `stock_consistent` true.
std::string SalesTest::layer(const std::string& product_id, double qty, double cost,
                             const std::string& at) {
  std::string id = kv::new_uuid();
  run(db().conn(),
      "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
      "qty_initial, qty_remaining, created_at) VALUES (?, ?, 'purchase', NULL, ?, ?, ?, ?)",
      id, product_id, cost, qty, qty, at);
  run(db().conn(), "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = ?", qty,
      product_id);
  return id;
}

void SalesTest::set_tax(double rate, int enabled) {
  run(db().conn(), "UPDATE app_settings SET tax_rate = ?, tax_enabled = ? WHERE id = 1", rate,
      enabled);
}

Response SalesTest::sell(const std::string& items, const std::string& extra,
                         const std::string& role) {
  std::string body = "{\"items\": " + items;
  // The defaults are chosen by searching the raw text of `extra`, so a member the caller already
  // wrote is not sent twice.
  if (extra.find("payment_method") == std::string::npos) body += ", \"payment_method\": \"tunai\"";
  // Cash is refused below the total: unless told otherwise, more than any test's total is paid,
  // and nothing down on credit.
  if (extra.find("paid_amount") == std::string::npos) {
    // Only the quoted id "kredit" gets the zero default. A credit method with another id must
    // bring its own `paid_amount`, or it is sent as paid with the large sum.
    body += extra.find("\"kredit\"") == std::string::npos ? ", \"paid_amount\": 1000000000"
                                                          : ", \"paid_amount\": 0";
  }
  if (!extra.empty()) body += ", " + extra;
  body += "}";
  return server().post("/sales", body, token(role));
}

std::string SalesTest::sold(const std::string& items, const std::string& extra) {
  auto res = sell(items, extra);
  // An ASSERT cannot be used in a function that returns a value, so failure is recorded here and
  // an empty id goes back to the test.
  EXPECT_EQ(res.status, 200) << res.body;
  if (res.status != 200) return "";
  return res.json().find("id")->as_string();
}

Value SalesTest::detail(const std::string& sale_id) {
  auto res = server().get("/sales/" + sale_id, token());
  EXPECT_EQ(res.status, 200) << res.body;
  return res.status == 200 ? res.json() : Value();
}

std::vector<std::string> SalesTest::documents() {
  std::vector<std::string> out;
  for (const char* table :
       {"sales", "sale_items", "sale_item_costs", "inventory_layers", "stock_movements",
        "receivables", "pending_sales", "pending_sale_items", "shifts"}) {
    // The heading keeps rows of neighbouring tables apart when two snapshots are compared.
    out.push_back(std::string("# ") + table);
    for (auto& row : lines(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      out.push_back(std::move(row));
    }
  }
  for (auto& row : lines("SELECT id, stock_base FROM products ORDER BY rowid")) {
    out.push_back(std::move(row));
  }
  return out;
}

::testing::AssertionResult SalesTest::stock_consistent() {
  return kvtest::stock_matches_layers(db().conn());
}

}  // namespace salestest
