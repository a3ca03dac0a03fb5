/*
 * Opens debts by posting purchases and sales to the server, then reads the results straight from
 * the database. Set-up creates a product, and a supplier and customer that serve whenever a test
 * names no other. Opening a debt returns the document id from the reply together with the id of
 * the debt row found through that document. The row readers and the full snapshot then let a test
 * compare stored state before and after a payment or edit.
 */
#include "fixture.hpp"

#include "core/util/number.hpp"

namespace dbtest {

std::string payment_body(double amount, const std::string& paid_at, const std::string& note,
                         const std::string& method) {
  std::string body = "{\"amount\":" + kv::format_shortest(amount) +
                     ",\"payment_method\":" + kvtest::quoted(method);
  // The text goes in raw, so the caller brings the JSON quotes: null sends an explicit null, while
  // an empty string leaves the key out.
  if (!paid_at.empty()) body += ",\"paid_at\":" + paid_at;
  if (!note.empty()) body += ",\"note\":" + note;
  return body + "}";
}

void DebtTest::SetUp() {
  TradeTest::SetUp();
  supplier_id = supplier("Sumber Jaya");
  goods = product("Beras", {{"kg", 1, true}});
  customer_id = customer("Budi");
}

std::string DebtTest::buy_one(double unit_cost, const std::string& method, double paid,
                              const std::string& due, const std::string& supplier) {
  std::string body =
      "{\"supplier_id\":" + kvtest::quoted(supplier.empty() ? supplier_id : supplier) +
      ",\"items\":[{\"product_id\":" + kvtest::quoted(goods.id) +
      ",\"unit_id\":\"\",\"qty\":1,\"unit_cost\":" + kv::format_shortest(unit_cost) +
      "}],\"payment_method\":" + kvtest::quoted(method) +
      ",\"paid_amount\":" + kv::format_shortest(paid) +
      (due.empty() ? "" : ",\"due_date\":" + due) + "}";
  return kvtest::str(ok_post("/purchases", body), "id");
}

Opened DebtTest::credit_purchase(double total, double down, const std::string& due,
                                 const std::string& supplier) {
  Opened out;
  out.document_id = buy_one(total, "kredit", down, due, supplier);
  out.debt_id = text("SELECT id FROM payables WHERE purchase_id = '" + out.document_id + "'");
  return out;
}

Opened DebtTest::credit_sale(double total, double down, const std::string& due,
                             const std::string& customer) {
  // Stock for the sale comes in through a cash purchase, as in the shop.
  buy_one(1, "tunai", 0, "", "");
  // With a quantity of 1, the overriding unit price is the whole sale total. The purchase above
  // supplies that one unit, and its own row stays behind and shows up in debt_rows().
  std::string body =
      "{\"customer_id\":" + kvtest::quoted(customer.empty() ? customer_id : customer) +
      ",\"items\":[{\"product_id\":" + kvtest::quoted(goods.id) +
      ",\"qty\":1,\"unit_price_override\":" + kv::format_shortest(total) +
      "}],\"payment_method\":\"kredit\",\"paid_amount\":" + kv::format_shortest(down) +
      (due.empty() ? "" : ",\"due_date\":" + due) + "}";
  Opened out;
  out.document_id = kvtest::str(ok_post("/sales", body), "id");
  out.debt_id = text("SELECT id FROM receivables WHERE sale_id = '" + out.document_id + "'");
  return out;
}

// SQLite keeps the decimal point when it joins a real number into text, so 1000 with 400 paid
// reads 1000.0|400.0|partial.
std::string DebtTest::payable(const std::string& id) {
  return text("SELECT amount || '|' || paid_amount || '|' || status FROM payables WHERE id = '" +
              id + "'");
}

std::string DebtTest::purchase(const std::string& id) {
  return text("SELECT paid_amount || '|' || payment_status FROM purchases WHERE id = '" + id + "'");
}

std::string DebtTest::receivable(const std::string& id) {
  return text("SELECT amount || '|' || paid_amount || '|' || status FROM receivables WHERE id = '" +
              id + "'");
}

std::string DebtTest::sale(const std::string& id) {
  return text("SELECT paid_amount || '|' || payment_status FROM sales WHERE id = '" + id + "'");
}

std::vector<std::string> DebtTest::debt_rows() {
  std::vector<std::string> out;
  // Each query's text heads its rows, so a row cannot pass for one of another table, and rowid
  // order lets two snapshots be compared directly. Purchases and sales give only the named
  // columns, so a change elsewhere in them goes unseen.
  for (const char* sql : {"SELECT * FROM payables", "SELECT * FROM payable_payments",
                          "SELECT * FROM receivables", "SELECT * FROM receivable_payments",
                          "SELECT id, paid_amount, payment_status, supplier_id FROM purchases",
                          "SELECT id, paid_amount, payment_status, customer_id FROM sales"}) {
    out.push_back(std::string("# ") + sql);
    for (auto& row : lines(std::string(sql) + " ORDER BY rowid")) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace dbtest
