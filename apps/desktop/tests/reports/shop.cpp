/*
 * Builds a shop with known figures by sending requests to a running server, and gives the tests
 * helpers to read typed values out of the replies. The constructor prepares the database, starts
 * the server, logs in and fixes the three days, and only then lets build() post the documents. The
 * requests form a chain: ids from earlier replies go into later bodies, and the stock one step
 * leaves is what the next one counts or draws on, so moving or adding a step changes the expected
 * figures. db_ opens the same database beside the server, for looking up ids and for moving a
 * purchase to yesterday. Failed checks are recorded without stopping, so a first failure may bring
 * others after it.
 */
#include "reports/shop.hpp"

#include "core/util/number.hpp"
#include "support/auth.hpp"
#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace kvtest {

namespace {

// The body is parsed only on a 200. Otherwise the failure shows the request and the raw reply, and
// the caller goes on with an empty value.
kv::json::Value ok_json(const Response& res, const std::string& what) {
  EXPECT_EQ(res.status, 200) << what << " -> " << res.body;
  if (res.status != 200) return {};
  return res.json();
}

}  // namespace

// A return of one sold line through POST /sales/{id}/returns.
void ReportShop::return_sale_line(const std::string& sale_id, const std::string& sale_item_id,
                                  double qty) {
  // The body comes out as {"items": [{"sale_item_id": "...", "qty": 1}]}. The id is pasted in as
  // it is, so it must not contain a quote or a backslash.
  ok_post("/sales/" + sale_id + "/returns", R"({"items": [{"sale_item_id": ")" + sale_item_id +
                                                R"(", "qty": )" + kv::format_shortest(qty) + "}]}");
}

// A return of one bought line through POST /purchases/{id}/returns.
void ReportShop::return_purchase_line(const std::string& purchase_id,
                                      const std::string& purchase_item_id, double qty) {
  ok_post("/purchases/" + purchase_id + "/returns", R"({"items": [{"purchase_item_id": ")" +
                                                        purchase_item_id + R"(", "qty": )" +
                                                        kv::format_shortest(qty) + "}]}");
}

ReportShop::ReportShop() {
  // A database without the sample catalogue, so that every figure is the shop's own.
  make_current_layout(dir_.path(), false);
  // Written before the server is constructed, so the setting is already in place when it starts.
  // The temporary Db is gone by the end of this statement.
  Db::in(dir_.path()).exec("UPDATE app_settings SET skip_sample_products = 1");
  server_ = std::make_unique<Server>(dir_.path());
  db_ = std::make_unique<Db>(Db::in(dir_.path()));
  // Every request in build() is sent with this login, so it has to come after the server starts
  // and before build().
  owner_ = login(*server_);
  // The shop's days are local, as the server's.
  today = db_->scalar("SELECT date('now', 'localtime')").value_or("");
  // SQLite applies the modifiers from left to right: first the change to local time, then the step
  // of one day, so the result is the day before the local date and not before the UTC one.
  yesterday = db_->scalar("SELECT date('now', 'localtime', '-1 day')").value_or("");
  tomorrow = db_->scalar("SELECT date('now', 'localtime', '+1 day')").value_or("");
  build();
}

// Members go in reverse order of declaration: the database handle closes first, then the server
// goes, and the temporary directory holding the database is removed last. Keep dir_ declared
// before the other two.
ReportShop::~ReportShop() = default;

kv::json::Value ReportShop::report(const std::string& target) const {
  return ok_json(server_->get(target, owner_), "GET " + target);
}

kv::json::Value ReportShop::ok_post(const std::string& path, const std::string& body) const {
  return ok_json(server_->post(path, body, owner_), "POST " + path + " " + body);
}

kv::json::Value ReportShop::ok_put(const std::string& path, const std::string& body) const {
  return ok_json(server_->put(path, body, owner_), "PUT " + path + " " + body);
}

// Reads the table because the replies to /products are used only for the product's own id. It also
// finds the base unit of products posted with just a base_unit_name, such as the kg of Gula.
// Without a match the id is empty.
std::string ReportShop::unit_id(const std::string& product_id, const std::string& unit_name) {
  return db_
      ->scalar("SELECT id FROM product_units WHERE product_id = '" + product_id +
               "' AND unit_name = '" + unit_name + "'")
      .value_or("");
}

std::string ReportShop::product(const std::string& body) {
  return str(ok_post("/products", body), "id");
}

void ReportShop::build() {
  // Tax has to be on before the first sale, as the expected receipts include it: 11 % of 60000 is
  // 6600 and of 55000 is 6050.
  ok_put("/settings", R"({"tax_enabled": true, "tax_rate": 11})");
  ids_.customer = str(ok_post("/customers", R"({"name": "Bu Sari"})"), "id");
  ids_.supplier_cash = str(ok_post("/suppliers", R"({"name": "PT Sumber Makmur"})"), "id");
  ids_.supplier_credit = str(ok_post("/suppliers", R"({"name": "CV Kredit Jaya"})"), "id");

  ids_.gula = product(
      R"({"name": "Gula", "product_type": "barang", "base_unit_name": "kg", "price_sell": 15000,
          "price_buy_base": 10000, "min_stock_base": 5})");
  // The only product with a code, so a search for "KP" can match it by nothing else. A dus sells
  // at 55000 and not at 12 x 5000 = 60000, which shows whether a sale took the price of the unit
  // or multiplied the base price.
  ids_.kopi = product(
      R"({"name": "Kopi", "sku": "KP-1", "product_type": "barang", "base_unit_name": "pcs",
          "price_sell": 5000, "price_buy_base": 4000, "units": [
            {"unit_name": "pcs", "conversion_factor": 1, "is_base": true,
             "is_default_sale": true, "price_sell": 5000},
            {"unit_name": "dus", "conversion_factor": 12, "is_base": false,
             "is_default_sale": false, "price_sell": 55000}]})");
  // The minimum is chosen to be met exactly: 3 bought less 1 returned leaves 2, which tests that
  // stock equal to the minimum already counts as low.
  ids_.garam = product(
      R"({"name": "Garam", "product_type": "barang", "base_unit_name": "pcs", "price_sell": 3000,
          "price_buy_base": 2000, "min_stock_base": 2})");
  ids_.teh = product(
      R"({"name": "Teh", "product_type": "barang", "base_unit_name": "pcs", "price_sell": 4000,
          "min_stock_base": 3})");
  ids_.lada = product(R"({"name": "Lada", "product_type": "barang", "base_unit_name": "pcs"})");
  ids_.servis = product(
      R"({"name": "Servis", "product_type": "jasa", "base_unit_name": "jam", "price_sell": 20000})");
  // The purchase lines and the credit sale name their unit by id, so these lookups must follow the
  // products. The cash sale's lines give no unit.
  ids_.kopi_dus = unit_id(ids_.kopi, "dus");
  const std::string gula_kg = unit_id(ids_.gula, "kg");
  const std::string garam_pcs = unit_id(ids_.garam, "pcs");

  // Yesterday: 10 kg of Gula at 10000 and 2 dus of Kopi at 48000 (4000 a piece), paid in cash.
  ids_.purchase_cash =
      str(ok_post("/purchases", R"({"supplier_id": ")" + ids_.supplier_cash + R"(", "items": [
          {"product_id": ")" + ids_.gula +
                                    R"(", "unit_id": ")" + gula_kg +
                                    R"(", "qty": 10, "unit_cost": 10000},
          {"product_id": ")" + ids_.kopi +
                                    R"(", "unit_id": ")" + ids_.kopi_dus +
                                    R"(", "qty": 2, "unit_cost": 48000}],
          "payment_method": "tunai", "paid_amount": 196000})"),
          "id");
  // The request was made today, so the purchase is moved to yesterday by hand, which the API
  // bodies here have no field for.
  const std::string at = "'" + yesterday + " 10:00:00'";
  // The purchase, its stock movements and its layers must move together, or the reports would
  // place the goods and their value on different days. Movements are matched by the purchase's id
  // or by the ids of its lines, layers by the line ids alone.
  db_->exec("UPDATE purchases SET created_at = " + at + " WHERE id = '" + ids_.purchase_cash +
            "'; UPDATE stock_movements SET created_at = " + at + " WHERE reference_id = '" +
            ids_.purchase_cash + "' OR reference_id IN (SELECT id FROM purchase_items WHERE " +
            "purchase_id = '" + ids_.purchase_cash + "'); UPDATE inventory_layers SET " +
            "created_at = " + at + " WHERE source_id IN (SELECT id FROM purchase_items WHERE " +
            "purchase_id = '" + ids_.purchase_cash + "')");

  // Today on credit, due yesterday: 5 kg of Gula at 11000 and 3 Garam at 2000.
  ids_.purchase_credit =
      str(ok_post("/purchases", R"({"supplier_id": ")" + ids_.supplier_credit + R"(", "items": [
          {"product_id": ")" + ids_.gula +
                                    R"(", "unit_id": ")" + gula_kg +
                                    R"(", "qty": 5, "unit_cost": 11000},
          {"product_id": ")" + ids_.garam +
                                    R"(", "unit_id": ")" + garam_pcs +
                                    R"(", "qty": 3, "unit_cost": 2000}],
          "payment_method": "kredit", "paid_amount": 0, "due_date": ")" +
                                    yesterday + R"("})"),
          "id");

  // Cash: 3 kg of Gula (45000) and one hour of Servis (20000), 5000 off the receipt, 11 % on
  // the 60000 left: 6600 tax, 66600 in all.
  ids_.sale_cash = str(ok_post("/sales", R"({"items": [
          {"product_id": ")" + ids_.gula + R"(", "qty": 3},
          {"product_id": ")" + ids_.servis + R"(", "qty": 1}],
          "discount": 5000, "payment_method": "tunai", "paid_amount": 70000})"),
                       "id");
  // Credit to Bu Sari, due today: one dus of Kopi (55000) and 6050 tax, 11050 paid down.
  ids_.sale_credit = str(ok_post("/sales", R"({"customer_id": ")" + ids_.customer +
                                               R"(", "items": [
          {"product_id": ")" + ids_.kopi + R"(", "unit_id": ")" +
                                               ids_.kopi_dus +
                                               R"(", "qty": 1}],
          "payment_method": "kredit", "paid_amount": 11050, "due_date": ")" +
                                               today + R"("})"),
                         "id");

  // Gula counted 11 of 12 (one kg from yesterday's layer, 10000); Kopi counted 14 of 12 (two
  // at the buying price, 8000); one Kopi used in the shop (4000).
  ok_post("/stock-adjustments", R"({"product_id": ")" + ids_.gula +
                                    R"(", "qty_after": 11, "reason": "rusak", "note": "Basah"})");
  // qty_after is the counted stock and not a change, so the outcome depends on what came before:
  // 24 bought less the 12 sold leaves 12, and 14 counted is plus 2. Placed before the credit sale,
  // the same request would be a minus of 10.
  ok_post("/stock-adjustments",
          R"({"product_id": ")" + ids_.kopi + R"(", "qty_after": 14, "reason": "opname"})");
  // Leaves 13 Kopi, and with the count of Gula it makes up the day's internal expenses: 10000 +
  // 4000.
  ok_post("/stock-usages", R"({"product_id": ")" + ids_.kopi +
                               R"(", "qty_base": 1, "expense_date": ")" + today +
                               R"(", "note": "Sampel"})");
  // Bu Sari pays 20000 today; 30000 went to CV Kredit Jaya, dated yesterday (stored as that day
  // alone).
  const std::string receivable =
      db_->scalar("SELECT id FROM receivables WHERE sale_id = '" + ids_.sale_credit + "'")
          .value_or("");
  const std::string payable =
      db_->scalar("SELECT id FROM payables WHERE purchase_id = '" + ids_.purchase_credit + "'")
          .value_or("");
  // With the 11050 paid down this makes 31050 of 61050, so 30000 stays open and the receivable
  // reads partial.
  ok_post("/receivables/" + receivable + "/payments",
          R"({"amount": 20000, "payment_method": "tunai", "note": "Cicilan 1"})");
  // Paid while the payable is still 61000. The return below lowers it to 59000, which leaves 29000
  // open, and with its due date of yesterday it reads overdue.
  ok_post("/payables/" + payable + "/payments",
          R"({"amount": 30000, "payment_method": "transfer", "paid_at": ")" + yesterday + R"("})");

  // Returns through their routes: 1 kg of the cash sale's Gula (its share of the receipt,
  // 15369; its 10000 back into yesterday's layer) and 1 Garam to CV Kredit Jaya (2000, out of
  // its own layer; the payable falls to 59000).
  return_sale_line(ids_.sale_cash,
                   db_->scalar("SELECT id FROM sale_items WHERE sale_id = '" + ids_.sale_cash +
                               "' AND product_id = '" + ids_.gula + "'")
                       .value_or(""),
                   1);
  // The purchase has two lines, so the one to return is picked by its product.
  return_purchase_line(ids_.purchase_credit,
                       db_->scalar("SELECT id FROM purchase_items WHERE purchase_id = '" +
                                   ids_.purchase_credit + "' AND product_id = '" + ids_.garam + "'")
                           .value_or(""),
                       1);

  // Electricity today, rent yesterday.
  auto category = [&](const std::string& name) {
    // Creates the category and returns its id. The calls below stand inside the expense's body, so
    // each category exists before the expense that names it is posted. Every call creates one, so
    // use a name once.
    return str(ok_post("/expense-categories", R"({"name": ")" + name + R"("})"), "id");
  };
  // Together with the internal 14000 this gives today's expense total of 64000.
  ok_post("/expenses", R"({"category_id": ")" + category("Listrik & Air") +
                           R"(", "amount": 50000, "expense_date": ")" + today +
                           R"(", "note": "PLN"})");
  // Sent without a note, so that the report has a null note to show, and alone on its day apart
  // from no internal expense.
  ok_post("/expenses", R"({"category_id": ")" + category("Sewa") +
                           R"(", "amount": 25000, "expense_date": ")" + yesterday + R"("})");
  // Checked once everything is posted, as a sale, count or return that moved the stock but not its
  // layers would spoil every value below. Gula, for one, must hold 12 in both: 7 left of the first
  // purchase and 5 of the second.
  EXPECT_TRUE(stock_matches_layers(db_->conn()));
}

// Takes one key; nest the calls to go deeper. The reference points into the value passed in, so
// copy the result when that value is a temporary. The fallback is static so that a reference to it
// stays valid after the return.
const kv::json::Value& at(const kv::json::Value& value, const std::string& key) {
  static const kv::json::Value missing;
  const auto* member = value.find(key);
  EXPECT_NE(member, nullptr) << "no key " << key << " in " << kv::json::dump(value);
  return member ? *member : missing;
}

// The type is part of the check: a whole number written without a fraction fails here, though its
// value is still returned so that the comparison after it stays meaningful. A value that is no
// number gives -1e300, which matches no expected figure.
double real_at(const kv::json::Value& value, const std::string& key) {
  const auto& member = at(value, key);
  EXPECT_TRUE(member.is_double()) << key << " is not a real: " << kv::json::dump(member);
  return member.is_number() ? member.as_double() : -1e300;
}

std::int64_t int_at(const kv::json::Value& value, const std::string& key) {
  const auto& member = at(value, key);
  EXPECT_TRUE(member.is_int()) << key << " is not an integer: " << kv::json::dump(member);
  return member.is_int() ? member.as_int() : -1;
}

// Returns the first match, as a reference into the reply. The fallback is an empty object and not
// a null, so a field check on it gets past the object test and names the key it lacks.
const kv::json::Value& item_where(const kv::json::Value& reply, const std::string& key,
                                  const std::string& text) {
  static const kv::json::Value missing = kv::json::Value::object();
  for (const auto& item : at(reply, "items").as_array()) {
    if (str(item, key) == text) return item;
  }
  ADD_FAILURE() << "no item with " << key << " = " << text << " in " << kv::json::dump(reply);
  return missing;
}

}  // namespace kvtest
