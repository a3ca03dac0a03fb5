// Returns through the real server: stock bought with POST /purchases, sold with POST /sales, and
// the bodies, reads and table snapshots the return tests share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace rettest {

using kv::json::Value;
using kvtest::Response;

// One bought line: `unit_id` empty for the product's default unit.
struct Bought {
  Bought(std::string product, double quantity, double cost, std::string unit = "")
      : product_id(std::move(product)), qty(quantity), unit_cost(cost), unit_id(std::move(unit)) {}
  std::string product_id;
  double qty = 0;
  double unit_cost = 0;
  std::string unit_id;
};

// One sold line at a fixed unit price; `unit_id` empty for the base unit.
struct Sold {
  Sold(std::string product, double quantity, double price, std::string unit = "",
       double line_discount = 0)
      : product_id(std::move(product)),
        qty(quantity),
        unit_price(price),
        unit_id(std::move(unit)),
        discount(line_discount) {}
  std::string product_id;
  double qty = 0;
  double unit_price = 0;
  std::string unit_id;
  double discount = 0;
};

// A returned line: the sold or bought line's id and the quantity in its unit.
using Returned = std::vector<std::pair<std::string, double>>;

// {"items":[{"sale_item_id":..,"qty":..}], <extra>}; `extra` is spliced in as written.
std::string sale_return_body(const Returned& items, const std::string& extra = "");
std::string purchase_return_body(const Returned& items, const std::string& extra = "");

class ReturnsTest : public kvtest::TradeTest {
 protected:
  void SetUp() override;

 public:
  // POST /purchases that must succeed; answers the purchase id.
  std::string buy(const std::vector<Bought>& lines, const std::string& method = "tunai",
                  double paid = 0);
  // POST /sales by the owner that must succeed; `customer_id` is sent when not empty.
  std::string sell(const std::vector<Sold>& lines, const std::string& method = "tunai",
                   double paid = 0, const std::string& customer_id = "");
  // The id of the document's line of that product (the first by rowid).
  std::string sale_line(const std::string& sale_id, const std::string& product_id);
  std::string purchase_line(const std::string& purchase_id, const std::string& product_id);

  // Requests as the owner (or the token given).
  Response post(const std::string& path, const std::string& body, const std::string& token = "");
  Response put(const std::string& path, const std::string& body, const std::string& token = "");
  Response del(const std::string& path, const std::string& token = "");
  Response get(const std::string& path, const std::string& token = "");
  // POST /sales/{id}/returns (/purchases/{id}/returns) that must succeed; the return's id.
  std::string sale_return(const std::string& sale_id, const Returned& items,
                          const std::string& extra = "");
  std::string purchase_return(const std::string& purchase_id, const Returned& items,
                              const std::string& extra = "");

  // A return's cash_refund as each place shows it: the reply given, the detail, the first row of
  // its document's return list, the stored row, the day's report row and the report's summary
  // total. `kind` is "sale" or "purchase".
  std::vector<double> cash_refunds(const std::string& kind, const std::string& document_id,
                                   const std::string& return_id, const Value& reply);

  double stock(const std::string& product_id);
  // The product's layers by rowid: "source_type|qty_initial|qty_remaining|unit_cost".
  std::vector<std::string> layers(const std::string& product_id);
  // Movements of one reference: "movement_type|qty_base|note" in the order written.
  std::vector<std::string> movements(const std::string& reference_id);
  // Every row of the tables a return touches and every product's stock, for "as before".
  std::vector<std::string> state();
  // The same without the return lines and movements (new ids, appended rows): layers, cost
  // rows' quantities, stock, debts and statuses.
  std::vector<std::string> effects();
  ::testing::AssertionResult stock_matches_layers() {
    return kvtest::stock_matches_layers(db().conn());
  }

  std::string supplier_id;    // "Sumber Jaya"
  std::string customer_id;    // "Bu Sari"
  kvtest::ProductRows gula;   // kg (base), karung (25)
  kvtest::ProductRows mie;    // pcs (base), dus (12)
  kvtest::ProductRows pijat;  // a service
};

}  // namespace rettest
