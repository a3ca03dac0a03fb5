// Purchases through the real server: a supplier and products in one or two units, and the
// bodies of purchase requests.
#pragma once

#include <string>
#include <vector>

#include "support/stock_invariant.hpp"
#include "support/trade.hpp"

namespace putest {

struct Item {
  std::string product_id;
  std::string unit_id;
  double qty = 0;
  double unit_cost = 0;
};

// The JSON array of items.
std::string items_json(const std::vector<Item>& items);
// A POST /purchases body; `due_date` is spliced as JSON when not empty ("null", "\"2024-...\"").
std::string purchase_body(const std::string& supplier_id, const std::vector<Item>& items,
                          const std::string& method = "tunai", double paid = 0,
                          const std::string& due_date = "");

class PurchaseTest : public kvtest::TradeTest {
 protected:
  void SetUp() override;

 public:
  // POST /purchases that must succeed; answers the new id.
  std::string buy(const std::vector<Item>& items, const std::string& method = "tunai",
                  double paid = 0, const std::string& due_date = "");
  double stock(const std::string& product_id);
  // Rows of every table a purchase writes, for "nothing changed" comparisons.
  std::vector<std::string> trade_rows();
  ::testing::AssertionResult stock_matches_layers() {
    return kvtest::stock_matches_layers(db().conn());
  }

  std::string supplier_id;   // "Sumber Jaya"
  kvtest::ProductRows gula;  // units: kg (base, 1), karung (25)
  kvtest::ProductRows mie;   // units: pcs (base, 1), dus (12)
};

}  // namespace putest
