/*
 * Drives purchases, sales and returns over HTTP and reads their results back with SQL. A test
 * normally buys stock, sells it, turns a product into a line id with sale_line or purchase_line,
 * and passes that id in the items of a return. The posting helpers expect status 200; otherwise
 * they record a failure, hand back an empty id and let the test go on. To compare before and
 * after, state and effects flatten the tables into lines of text.
 */
#include "fixture.hpp"

#include "core/util/number.hpp"

namespace rettest {

namespace {

using kv::format_shortest;

// Sale and purchase returns differ just in the key naming the line. With key "sale_item_id" the
// result is {"items":[{"sale_item_id":..,"qty":..}]}, and an empty item list gives {"items":[]},
// which lets tests send one.
std::string return_body(const char* key, const Returned& items, const std::string& extra) {
  std::string out = "{\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += "{\"" + std::string(key) + "\":" + kvtest::quoted(items[i].first) +
           ",\"qty\":" + format_shortest(items[i].second) + "}";
  }
  out += "]";
  // The extra text goes behind the items after a comma, so it must be bare members such as
  // "note":"x", without braces or a leading comma.
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

// The body is parsed only on 200, since a refusal may be plain text rather than JSON. `what`
// carries the request, so the failure shows what was sent.
std::string id_of(const Response& res, const std::string& what) {
  EXPECT_EQ(res.status, 200) << what << " -> " << res.body;
  return res.status == 200 ? kvtest::str(res.json(), "id") : std::string();
}

}  // namespace

std::string sale_return_body(const Returned& items, const std::string& extra) {
  return return_body("sale_item_id", items, extra);
}

std::string purchase_return_body(const Returned& items, const std::string& extra) {
  return return_body("purchase_item_id", items, extra);
}

// Only the master data is made here, after the base fixture's own setup. No purchase or sale is
// posted, so a test has to buy before it can sell.
void ReturnsTest::SetUp() {
  TradeTest::SetUp();
  supplier_id = supplier("Sumber Jaya");
  customer_id = customer("Bu Sari");
  gula = product("Gula", {{"kg", 1, true}, {"karung", 25, false}});
  mie = product("Mie", {{"pcs", 1, true}, {"dus", 12, false}});
  pijat = product("Pijat", {{"sesi", 1, true}}, "jasa");
}

// The paid amount is sent as given, so the default is a purchase paid with 0, unlike sell, which
// replaces a 0 for sales not on credit.
std::string ReturnsTest::buy(const std::vector<Bought>& lines, const std::string& method,
                             double paid) {
  std::string items;
  for (const Bought& line : lines) {
    if (!items.empty()) items += ",";
    // The unit is sent even when it is empty, whereas sell leaves the member out.
    items += "{\"product_id\":" + kvtest::quoted(line.product_id) +
             ",\"unit_id\":" + kvtest::quoted(line.unit_id) +
             ",\"qty\":" + format_shortest(line.qty) +
             ",\"unit_cost\":" + format_shortest(line.unit_cost) + "}";
  }
  std::string body = "{\"supplier_id\":" + kvtest::quoted(supplier_id) + ",\"items\":[" + items +
                     "],\"payment_method\":" + kvtest::quoted(method) +
                     ",\"paid_amount\":" + format_shortest(paid) + "}";
  return id_of(post("/purchases", body), "POST /purchases " + body);
}

std::string ReturnsTest::sell(const std::vector<Sold>& lines, const std::string& method,
                              double paid, const std::string& customer) {
  std::string items;
  for (const Sold& line : lines) {
    if (!items.empty()) items += ",";
    items += "{\"product_id\":" + kvtest::quoted(line.product_id) +
             ",\"qty\":" + format_shortest(line.qty) +
             ",\"unit_price_override\":" + format_shortest(line.unit_price);
    // Unit and discount are left out when unset, so such a sale also exercises the server's
    // handling of absent members. A discount of exactly 0 therefore cannot be sent from here.
    if (!line.unit_id.empty()) items += ",\"unit_id\":" + kvtest::quoted(line.unit_id);
    if (line.discount != 0) items += ",\"discount\":" + format_shortest(line.discount);
    items += "}";
  }
  // Cash is refused below the total: a sale not on credit sent with 0 pays more than enough.
  const double sent = method != "kredit" && paid == 0 ? 1e9 : paid;
  // "tunai" with 0 sends 1e9, "tunai" with 5000 sends 5000, and "kredit" with 0 sends 0. An
  // underpaid cash sale thus needs an amount above 0 or a direct post.
  std::string body = "{\"items\":[" + items + "],\"payment_method\":" + kvtest::quoted(method) +
                     ",\"paid_amount\":" + format_shortest(sent);
  if (!customer.empty()) body += ",\"customer_id\":" + kvtest::quoted(customer);
  body += "}";
  return id_of(post("/sales", body), "POST /sales " + body);
}

// When a sale holds the same product twice, this gives the earlier line; a test that needs the
// later one must query for it itself.
std::string ReturnsTest::sale_line(const std::string& sale_id, const std::string& product_id) {
  return text("SELECT id FROM sale_items WHERE sale_id = '" + sale_id + "' AND product_id = '" +
              product_id + "' ORDER BY rowid");
}

std::string ReturnsTest::purchase_line(const std::string& purchase_id,
                                       const std::string& product_id) {
  return text("SELECT id FROM purchase_items WHERE purchase_id = '" + purchase_id +
              "' AND product_id = '" + product_id + "' ORDER BY rowid");
}

// An empty token stands for the owner, here and in the three methods below, so a request without a
// login cannot be made through them.
Response ReturnsTest::post(const std::string& path, const std::string& body,
                           const std::string& token) {
  return server().post(path, body, token.empty() ? owner() : token);
}

Response ReturnsTest::put(const std::string& path, const std::string& body,
                          const std::string& token) {
  return server().put(path, body, token.empty() ? owner() : token);
}

Response ReturnsTest::del(const std::string& path, const std::string& token) {
  return server().del(path, token.empty() ? owner() : token);
}

Response ReturnsTest::get(const std::string& path, const std::string& token) {
  return server().get(path, token.empty() ? owner() : token);
}

// The sale is named in the path and its lines in the body. Tests of a refused return use post
// directly, because this records anything but 200 as a failure.
std::string ReturnsTest::sale_return(const std::string& sale_id, const Returned& items,
                                     const std::string& extra) {
  std::string body = sale_return_body(items, extra);
  return id_of(post("/sales/" + sale_id + "/returns", body), "sale return " + body);
}

std::string ReturnsTest::purchase_return(const std::string& purchase_id, const Returned& items,
                                         const std::string& extra) {
  std::string body = purchase_return_body(items, extra);
  return id_of(post("/purchases/" + purchase_id + "/returns", body), "purchase return " + body);
}

// The six values agree only if the return is the first in its document's list and the sole one of
// its kind in today's report, since the last value is a total. For "sale" the kind yields
// /sale-returns, sale_id and the table sale_returns.
std::vector<double> ReturnsTest::cash_refunds(const std::string& kind,
                                              const std::string& document_id,
                                              const std::string& return_id, const Value& reply) {
  // The day is asked from SQLite in local time, so the report's range does not depend on how the
  // test itself would work out a date.
  const std::string today = text("SELECT date('now', 'localtime')");
  Value listed = get("/" + kind + "-returns?" + kind + "_id=" + document_id).json();
  Value reported =
      get("/reports/" + kind + "-returns?date_from=" + today + "&date_to=" + today).json();
  // Stays -1 when the report has no row for this return, so a missing row cannot pass for a refund
  // of 0.
  double in_report = -1;
  for (const Value& row : reported.find("items")->as_array()) {
    if (kvtest::str(row, "id") == return_id) in_report = kvtest::num(row, "cash_refund");
  }
  return {kvtest::num(reply, "cash_refund"),
          kvtest::num(get("/" + kind + "-returns/" + return_id).json(), "cash_refund"),
          kvtest::num(listed.find("items")->as_array().at(0), "cash_refund"),
          number("SELECT cash_refund FROM " + kind + "_returns WHERE id = '" + return_id + "'"),
          in_report,
          kvtest::num(*reported.find("summary"), "cash_refund_total")};
}

// A product whose stock is NULL reads as 0, so callers can compare numbers without a special case.
double ReturnsTest::stock(const std::string& product_id) {
  return number("SELECT COALESCE(stock_base, 0) FROM products WHERE id = '" + product_id + "'");
}

// Ordering by rowid keeps the layers in the order they were inserted, so a test can write out the
// expected list with the older purchase first.
std::vector<std::string> ReturnsTest::layers(const std::string& product_id) {
  return lines(
      "SELECT source_type, qty_initial, qty_remaining, unit_cost FROM inventory_layers "
      "WHERE product_id = '" +
      product_id + "' ORDER BY rowid");
}

std::vector<std::string> ReturnsTest::movements(const std::string& reference_id) {
  return lines("SELECT movement_type, qty_base, note FROM stock_movements WHERE reference_id = '" +
               reference_id + "' ORDER BY rowid");
}

// Whole rows are taken, ids and times included, so two equal snapshots mean that nothing in these
// tables was written, as after a refused request. Products add just their stock; other product
// columns are not watched.
std::vector<std::string> ReturnsTest::state() {
  std::vector<std::string> out;
  for (const char* table :
       {"sale_returns", "sale_return_items", "sale_return_item_costs", "purchase_returns",
        "purchase_return_items", "purchase_return_item_costs", "inventory_layers",
        "stock_movements", "sales", "receivables", "purchases", "payables"}) {
    // The heading line separates the tables, so a row cannot be taken for one of the next table,
    // and a failed comparison shows where it differs.
    out.push_back(std::string("# ") + table);
    for (auto& row : lines(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      out.push_back(std::move(row));
    }
  }
  for (auto& row : lines("SELECT id, stock_base FROM products ORDER BY id")) {
    out.push_back(std::move(row));
  }
  return out;
}

// Meant for comparisons where rows may be written anew with the same meaning. Cost rows and return
// lines are therefore chosen without their own ids and sorted by content, since their rowids may
// change. The return's number and creation time are included, so they have to stay the same.
std::vector<std::string> ReturnsTest::effects() {
  std::vector<std::string> out;
  for (const char* query :
       {"SELECT id, qty_remaining FROM inventory_layers ORDER BY rowid",
        "SELECT layer_id, qty_base, unit_cost FROM sale_return_item_costs ORDER BY layer_id, "
        "qty_base",
        "SELECT layer_id, qty_base, unit_cost FROM purchase_return_item_costs ORDER BY layer_id, "
        "qty_base",
        "SELECT id, stock_base FROM products ORDER BY id",
        "SELECT id, total, refund_method, note, return_no, created_at FROM sale_returns "
        "ORDER BY id",
        "SELECT id, total, note, return_no, created_at FROM purchase_returns ORDER BY id",
        "SELECT sale_item_id, qty, qty_base, subtotal FROM sale_return_items ORDER BY "
        "sale_item_id, qty",
        "SELECT purchase_item_id, qty, qty_base, subtotal FROM purchase_return_items ORDER BY "
        "purchase_item_id, qty",
        "SELECT id, payment_status FROM sales ORDER BY id",
        "SELECT sale_id, amount, paid_amount, status FROM receivables ORDER BY sale_id",
        "SELECT id, payment_status FROM purchases ORDER BY id",
        "SELECT purchase_id, amount, paid_amount, status FROM payables ORDER BY purchase_id"}) {
    // The query serves as the heading, because some tables are read by selected columns and the
    // text shows which.
    out.push_back(std::string("# ") + query);
    for (auto& row : lines(query)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace rettest
