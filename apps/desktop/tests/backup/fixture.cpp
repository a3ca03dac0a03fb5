/*
 * Runs a real server on a temporary data folder for each test and opens a second way in, a direct
 * connection to the same database file. The server has to start first, because the set-up inserts
 * users into a table that nothing here creates. Tokens and the connection are made on first use
 * and cached; a stop or restart drops the connection but keeps the tokens, the user ids and the
 * folder. The free functions check text shapes, build request bodies and fill a shop with linked
 * rows, and the list of emptied tables names the tables that this shop fills.
 */
#include "fixture.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <thread>

#include "core/util/base64.hpp"
#include "core/util/uuid.hpp"
#include "support/auth.hpp"

namespace bktest {

namespace {

// Each text serves as the value of the role column, as the key in `user_ids_` and as the tail of
// the username, so "kasir" logs in as "uji_kasir".
const char* const kRoles[] = {"owner", "manager", "kasir", "pembelian"};

}  // namespace

// A failed ASSERT returns from here at once. GoogleTest then skips the test body but still runs
// TearDown, so TearDown has to cope with a connection that was not opened.
void BackupTest::SetUp() {
  server_ =
      std::make_unique<kvtest::Server>(dir_.path(), std::vector<std::string>{}, server_options());
  // Checked once before the loop, so that a failing hash helper is reported here and not later as
  // accounts that cannot log in.
  ASSERT_FALSE(kvtest::password_hash(kPassword).empty());
  for (const char* role : kRoles) {
    std::string id = kv::new_uuid();
    user_ids_[role] = id;
    auto done = db().conn().execute(
        "INSERT INTO users (id, username, password_hash, name, role) VALUES (?, ?, ?, ?, ?)", id,
        std::string("uji_") + role, kvtest::password_hash(kPassword), std::string("Uji ") + role,
        role);
    ASSERT_TRUE(done) << done.error().message;
  }
}

void BackupTest::TearDown() {
  // The connection closes before the server goes, so nothing holds the database file open when the
  // folder is removed. `dir_` is declared first in the class and is therefore destroyed last.
  db_.reset();
  server_.reset();
}

// Logs in once per role and hands out the cached token afterwards, also after a restart, so the
// server has to accept tokens issued before it was restarted. The returned reference stays valid
// when other roles are added, because a std::map does not move its elements.
const std::string& BackupTest::token(const std::string& role) {
  auto it = tokens_.find(role);
  if (it == tokens_.end()) {
    it = tokens_.emplace(role, kvtest::login(*server_, "uji_" + role, kPassword)).first;
  }
  return it->second;
}

kvtest::Db& BackupTest::db() {
  // After stop() or restart() has cleared `db_`, the next call opens a new connection. References
  // obtained before that point are dangling.
  if (!db_) db_ = std::make_unique<kvtest::Db>(dir_.path() / "kelvarind.db");
  return *db_;
}

// Keeps the stopped Server object, so server() still returns a valid reference afterwards. Only
// restart() and TearDown destroy it.
void BackupTest::stop() {
  db_.reset();
  server_->stop();
}

// Starts with `options` alone: server_options() is not asked again, so a fixture that overrides it
// must pass its options here to keep them. The data folder is the same one, which lets a test
// plant files before the new start.
void BackupTest::restart(const kvtest::RunOptions& options) {
  stop();
  // The old server goes first: it removes its standard-error file, which the new one reuses.
  server_.reset();
  server_ = std::make_unique<kvtest::Server>(dir_.path(), std::vector<std::string>{}, options);
}

std::string BackupTest::fetch_archive() {
  auto res = server_->get("/database/backup", token());
  // A failed EXPECT does not leave the function, hence the separate status test below that returns
  // an empty archive. The body is cut to 500 bytes to keep the failure message readable.
  EXPECT_EQ(res.status, 200) << res.body.substr(0, 500);
  if (res.status != 200) return "";
  return archive_of(res);
}

std::string BackupTest::archive_of(const kvtest::Response& res) {
  kv::json::Value reply = res.json();
  const auto* data = reply.find("data_base64");
  if (!data || !data->is_string()) {
    ADD_FAILURE() << "no data_base64";
    return "";
  }
  std::string text = data->as_string();
  // Every four base64 characters give three bytes, so the buffer holds the whole output, padding
  // included.
  std::string bytes((text.size() / 4) * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts the bytes that stand for '=' padding as output, so they are cut off
  // here. "TWE=" decodes to 3 bytes, less 1 for the padding, which leaves the 2 bytes "Ma".
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(static_cast<std::size_t>(n < 0 ? 0 : n) - pad);
  return bytes;
}

// Looks at the top level of the data folder only, in whatever order the directory iterator gives,
// so callers should not rely on the order.
std::vector<std::string> BackupTest::names_starting(
    std::initializer_list<std::string_view> stems) const {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    const std::string name = entry.path().filename().string();
    for (std::string_view stem : stems) {
      // There is no break after a match: a name that fits two stems is listed twice, which matters
      // to a test that counts.
      if (name.starts_with(stem)) out.push_back(name);
    }
  }
  return out;
}

// Polls every 10 ms against the steady clock, so a change of the system time cannot shorten or
// stretch the wait.
bool BackupTest::wait_for(const std::function<bool()>& done, std::chrono::seconds bound) {
  for (auto give_up = std::chrono::steady_clock::now() + bound;
       std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (done()) return true;
  }
  // One last look after the deadline catches a condition that came true during the final sleep,
  // and gives a bound of zero one check.
  return done();
}

bool has_shape(std::string_view text, std::string_view shape) {
  // Equal length is required first, which also keeps `shape[i]` in range. "12:30" fits "##:##",
  // while "9:30" fails here already.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Cuts the text into 19 characters up to the seconds, an optional fraction and the 6 of the
// offset, and matches each part by shape. Values are not range-checked, and a "Z" in place of
// "+00:00" is refused.
bool is_rfc3339_utc(std::string_view text) {
  constexpr std::string_view kSeconds = "####-##-##T##:##:##";
  constexpr std::string_view kOffset = "+00:00";
  // The length test comes first because the subtraction below would wrap around for a text shorter
  // than 25 characters.
  if (text.size() < kSeconds.size() + kOffset.size() || !text.ends_with(kOffset)) return false;
  if (!has_shape(text.substr(0, kSeconds.size()), kSeconds)) return false;
  // For "2025-03-01T10:20:30.123+00:00", 29 characters long, this takes 29 - 19 - 6 = 4 characters
  // from position 19: ".123".
  std::string_view fraction =
      text.substr(kSeconds.size(), text.size() - kSeconds.size() - kOffset.size());
  return fraction.empty() || has_shape(fraction, ".###") || has_shape(fraction, ".######") ||
         has_shape(fraction, ".#########");
}

std::string quoted(const std::string& text) {
  std::string out;
  kv::json::append_quoted(out, text);
  return out;
}

std::string restore_body(const std::string& archive) {
  // Base64 text holds no quote, backslash or control character, so it can stand between the quotes
  // without escaping.
  return "{\"data_base64\":\"" + kv::base64_encode(archive) + "\"}";
}

// The rows refer to each other by fixed ids, and parents are written before their children so that
// foreign keys hold at every statement. The figures fit together: 10 pieces bought at 3000 make
// 30000, 3 sold cost 9000 and leave 7 in layer "l-1", and the parked "dus" counts as 12 base
// units. It can run once per database, since a second run would insert the same ids again.
void add_busy_shop(kvtest::Db& db, const std::string& owner_id) {
  std::string sql = R"SQL(
INSERT INTO categories (id, name, for_type) VALUES ('c-minum', 'Minuman', 'barang');
INSERT INTO unit_presets (id, name) VALUES ('up-krat', 'krat');
INSERT INTO products (id, name, sku, product_type, base_unit_name, price_buy_base, price_sell,
  stock_base, min_stock_base, category_id)
  VALUES ('p-sold', 'Teh Botol', 'TEH-1', 'barang', 'pcs', 3000, 5000, 7, 2, 'c-minum');
INSERT INTO product_units (id, product_id, unit_name, conversion_factor, price_buy, price_sell,
  is_base, is_default_sale) VALUES ('u-pcs', 'p-sold', 'pcs', 1, 3000, 5000, 1, 1),
  ('u-dus', 'p-sold', 'dus', 12, 36000, 58000, 0, 0);
INSERT INTO price_tiers (id, product_id, min_qty, price_per_base_unit, sort_order)
  VALUES ('t-1', 'p-sold', 6, 4800, 0);
INSERT INTO customers (id, name, credit_limit) VALUES ('cu-1', 'Bu Ani', 100000);
INSERT INTO suppliers (id, name) VALUES ('su-1', 'CV Segar');
INSERT INTO shifts (id, user_id) VALUES ('sh-1', :owner);
INSERT INTO purchases (id, invoice_no, supplier_id, total, payment_method, payment_status,
  created_by) VALUES ('pu-1', 'BL-1', 'su-1', 30000, 'kredit', 'unpaid', :owner);
INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, unit_name, qty,
  qty_base, unit_cost, subtotal)
  VALUES ('pi-1', 'pu-1', 'p-sold', 'u-pcs', 'Teh Botol', 'pcs', 10, 10, 3000, 30000);
INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, qty_initial,
  qty_remaining) VALUES ('l-1', 'p-sold', 'purchase', 'pi-1', 3000, 10, 7);
INSERT INTO payables (id, purchase_id, supplier_id, amount, due_date)
  VALUES ('pa-1', 'pu-1', 'su-1', 30000, '2030-01-01');
INSERT INTO payable_payments (id, payable_id, amount, payment_method, created_by)
  VALUES ('pp-1', 'pa-1', 1000, 'tunai', :owner);
INSERT INTO sales (id, invoice_no, customer_id, shift_id, total, payment_method,
  payment_status, created_by)
  VALUES ('s-1', 'JL-1', 'cu-1', 'sh-1', 15000, 'kredit', 'unpaid', :owner);
INSERT INTO sale_items (id, sale_id, product_id, unit_id, product_name, unit_name,
  product_type, qty, qty_base, unit_price, subtotal)
  VALUES ('si-1', 's-1', 'p-sold', 'u-pcs', 'Teh Botol', 'pcs', 'barang', 3, 3, 5000, 15000);
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
  VALUES ('sc-1', 'si-1', 'l-1', 3, 3000, 9000);
INSERT INTO receivables (id, sale_id, customer_id, amount, due_date)
  VALUES ('r-1', 's-1', 'cu-1', 15000, '2030-01-01');
INSERT INTO receivable_payments (id, receivable_id, amount, payment_method, created_by)
  VALUES ('rp-1', 'r-1', 5000, 'tunai', :owner);
INSERT INTO pending_sales (id, label, parked_by) VALUES ('ps-1', 'Meja 2', :owner);
INSERT INTO pending_sale_items (id, pending_sale_id, product_id, unit_id, product_name,
  unit_name, product_type, qty, qty_base, unit_price, subtotal)
  VALUES ('psi-1', 'ps-1', 'p-sold', 'u-dus', 'Teh Botol', 'dus', 'barang', 1, 12, 58000, 58000);
INSERT INTO sale_returns (id, return_no, sale_id, created_by) VALUES ('sr-1', 'RT-1', 's-1', :owner);
INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, product_name,
  unit_id, unit_name, product_type, qty, qty_base, unit_price, subtotal)
  VALUES ('sri-1', 'sr-1', 'si-1', 'p-sold', 'Teh Botol', 'u-pcs', 'pcs', 'barang', 1, 1, 5000, 5000);
INSERT INTO sale_return_item_costs (id, sale_return_item_id, layer_id, qty_base, unit_cost,
  subtotal_cost) VALUES ('src-1', 'sri-1', 'l-1', 1, 3000, 3000);
INSERT INTO purchase_returns (id, return_no, purchase_id, created_by)
  VALUES ('pr-1', 'RT-2', 'pu-1', :owner);
INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, product_id,
  product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal)
  VALUES ('pri-1', 'pr-1', 'pi-1', 'p-sold', 'Teh Botol', 'u-pcs', 'pcs', 1, 1, 3000, 3000);
INSERT INTO purchase_return_item_costs (id, purchase_return_item_id, layer_id, qty_base,
  unit_cost, subtotal_cost) VALUES ('prc-1', 'pri-1', 'l-1', 1, 3000, 3000);
INSERT INTO expense_categories (id, name) VALUES ('ec-1', 'Parkir');
INSERT INTO expenses (id, category_id, amount, expense_date, created_by)
  VALUES ('e-1', 'ec-1', 2000, '2025-03-01', :owner);
INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason,
  created_by) VALUES ('sa-1', 'p-sold', 8, 7, -1, 'rusak', :owner);
INSERT INTO stock_adjustment_costs (id, stock_adjustment_id, layer_id, qty_base, unit_cost,
  subtotal_cost) VALUES ('sac-1', 'sa-1', 'l-1', 1, 3000, 3000);
INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date,
  created_by) VALUES ('su-u1', 'p-sold', 1, 3000, 'e-1', '2025-03-01', :owner);
INSERT INTO stock_usage_costs (id, stock_usage_id, layer_id, qty_base, unit_cost, subtotal_cost)
  VALUES ('suc-1', 'su-u1', 'l-1', 1, 3000, 3000);
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id, created_by)
  VALUES ('m-1', 'p-sold', -3, 'sale', 's-1', :owner);
)SQL";
  // The id is pasted in as quoted text because the script goes to exec() as one string. The search
  // restarts from the beginning each time and ends only because the inserted id does not itself
  // contain ":owner"; the id must also be free of single quotes.
  for (std::size_t at = sql.find(":owner"); at != std::string::npos; at = sql.find(":owner")) {
    sql.replace(at, 6, "'" + owner_id + "'");
  }
  db.exec(sql);
}

// The same 33 tables that add_busy_shop fills, so a new table belongs in both places. `users` and
// `app_settings` are not among them.
const std::vector<std::string>& emptied_tables() {
  // Children come before the tables they refer to, for example "sale_item_costs" before
  // "sale_items" before "sales", so deleting in this order does not trip over foreign keys. The
  // static vector is built on the first call and the reference stays valid.
  static const std::vector<std::string> tables = {"sale_return_item_costs",
                                                  "sale_return_items",
                                                  "sale_returns",
                                                  "purchase_return_item_costs",
                                                  "purchase_return_items",
                                                  "purchase_returns",
                                                  "sale_item_costs",
                                                  "receivable_payments",
                                                  "receivables",
                                                  "payable_payments",
                                                  "payables",
                                                  "sale_items",
                                                  "pending_sale_items",
                                                  "pending_sales",
                                                  "purchase_items",
                                                  "purchases",
                                                  "sales",
                                                  "stock_usage_costs",
                                                  "stock_usages",
                                                  "stock_adjustment_costs",
                                                  "stock_adjustments",
                                                  "stock_movements",
                                                  "inventory_layers",
                                                  "price_tiers",
                                                  "product_units",
                                                  "products",
                                                  "customers",
                                                  "suppliers",
                                                  "shifts",
                                                  "expenses",
                                                  "expense_categories",
                                                  "categories",
                                                  "unit_presets"};
  return tables;
}

}  // namespace bktest
