/*
 * Builds the JSON of purchase requests, sends it to the server and reads the resulting rows back
 * from the database. SetUp has to run first, because buy() uses the supplier it creates and the
 * tests take product and unit ids from the two products. The body builders check nothing, so tests
 * can pass invalid values through them.
 */
#include "fixture.hpp"

#include "core/util/number.hpp"

namespace putest {

std::string items_json(const std::vector<Item>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    // The opening bracket is one character, so a longer string means an item is already there and
    // needs a comma.
    if (out.size() > 1) out += ",";
    out += "{\"product_id\":" + kvtest::quoted(item.product_id) +
           ",\"unit_id\":" + kvtest::quoted(item.unit_id) +
           ",\"qty\":" + kv::format_shortest(item.qty) +
           ",\"unit_cost\":" + kv::format_shortest(item.unit_cost) + "}";
  }
  return out + "]";
}

std::string purchase_body(const std::string& supplier_id, const std::vector<Item>& items,
                          const std::string& method, double paid, const std::string& due_date) {
  std::string body = "{\"supplier_id\":" + kvtest::quoted(supplier_id) +
                     ",\"items\":" + items_json(items) +
                     ",\"payment_method\":" + kvtest::quoted(method) +
                     ",\"paid_amount\":" + kv::format_shortest(paid);
  // Left out when empty, so an absent due date can be told apart from null and from an empty JSON
  // string.
  if (!due_date.empty()) body += ",\"due_date\":" + due_date;
  return body + "}";
}

void PurchaseTest::SetUp() {
  TradeTest::SetUp();
  supplier_id = supplier("Sumber Jaya");
  gula = product("Gula", {{"kg", 1, true}, {"karung", 25, false}});
  mie = product("Mie", {{"pcs", 1, true}, {"dus", 12, false}});
}

std::string PurchaseTest::buy(const std::vector<Item>& items, const std::string& method,
                              double paid, const std::string& due_date) {
  auto reply = ok_post("/purchases", purchase_body(supplier_id, items, method, paid, due_date));
  return kvtest::str(reply, "id");
}

double PurchaseTest::stock(const std::string& product_id) {
  return number("SELECT COALESCE(stock_base, 0) FROM products WHERE id = '" + product_id + "'");
}

std::vector<std::string> PurchaseTest::trade_rows() {
  std::vector<std::string> out;
  for (const char* table : {"purchases", "purchase_items", "inventory_layers", "stock_movements",
                            "payables", "payable_payments"}) {
    // A heading for each table keeps equal rows of different tables apart in the comparison.
    out.push_back(std::string("# ") + table);
    for (auto& row : lines(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      out.push_back(std::move(row));
    }
  }
  // Only the stock is read from products.
  for (auto& row : lines("SELECT id, stock_base FROM products ORDER BY id")) {
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace putest
