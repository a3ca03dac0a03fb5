// The trade-area test server with what the sales tests add: catalogue rows with prices, units,
// tiers and layers written into the file, the tax switch, and the sale calls they share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/trade.hpp"

namespace salestest {

using kv::json::Value;
using kvtest::Response;

// A REAL as SQLite writes it as text: 70000 reads "70000.0".
std::string real_text(double value);

// One cart line as JSON; options are spliced in as written ("\"unit_id\": \"u\"").
std::string line(const std::string& product_id, double qty, const std::string& extra = "");

class SalesTest : public kvtest::TradeTest {
 protected:
  // "owner" is the first administrator ("Administrator"); the other roles' users are named
  // "Uji <role>". Call once before sharing a role between threads.
  const std::string& token(const std::string& role = "owner");
  std::string user_id(const std::string& role);

  // A product priced `price_sell` per base unit "pcs", without units and without stock.
  std::string product(const std::string& name, double price_sell,
                      const std::string& type = "barang");
  std::string unit(const std::string& product_id, const std::string& name, double factor,
                   std::optional<double> price_sell);
  void tier(const std::string& product_id, double min_qty, std::optional<double> max_qty,
            double price, const std::string& label, int sort_order);
  // A layer of `qty` at `cost` (oldest first by `at`), raising stock_base with it.
  std::string layer(const std::string& product_id, double qty, double cost,
                    const std::string& at = "2024-01-01 08:00:00");
  void set_tax(double rate, int enabled);

  // POST /sales with `items` (a JSON array text) and the other members spliced in; cash with
  // 1,000,000,000 paid (on "kredit" nothing down) unless `extra` says otherwise.
  Response sell(const std::string& items, const std::string& extra = "",
                const std::string& role = "owner");
  // A sale that must succeed; answers its id.
  std::string sold(const std::string& items, const std::string& extra = "");
  Value detail(const std::string& sale_id);

  // Parameterless SQL on the file.
  void sql(const std::string& text) { db().exec(text); }
  // Every row of the tables a document writes, to show that a refusal changed nothing.
  std::vector<std::string> documents();
  ::testing::AssertionResult stock_consistent();
};

}  // namespace salestest
