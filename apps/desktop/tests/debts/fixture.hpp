// Debts through the real server: credit purchases open payables (and credit sales
// receivables) the way the shop makes them, then payments go through the debt routes.
#pragma once

#include <string>
#include <vector>

#include "support/trade.hpp"

namespace dbtest {

struct Opened {
  std::string document_id;  // the purchase or sale
  std::string debt_id;      // its payable or receivable
};

// A POST body of a payment; `paid_at` and `note` are spliced as JSON when not empty.
std::string payment_body(double amount, const std::string& paid_at = "",
                         const std::string& note = "", const std::string& method = "tunai");

class DebtTest : public kvtest::TradeTest {
 protected:
  void SetUp() override;

 public:
  // A purchase of one unit of the goods at `unit_cost`; answers its id.
  std::string buy_one(double unit_cost, const std::string& method, double paid,
                      const std::string& due, const std::string& supplier);
  // A credit purchase of `total` with `down` paid at once, due on `due` (JSON, "" for default).
  Opened credit_purchase(double total, double down = 0, const std::string& due = "",
                         const std::string& supplier = "");

  // A credit sale through POST /sales of one line priced at `total`, `down` paid at once, due on
  // `due` (JSON, "" for the default), to `customer` (the fixture's customer when empty).
  Opened credit_sale(double total, double down = 0, const std::string& due = "",
                     const std::string& customer = "");

  // The debt row as "amount|paid_amount|status" and its document as "paid_amount|status".
  std::string payable(const std::string& id);
  std::string purchase(const std::string& id);
  std::string receivable(const std::string& id);
  std::string sale(const std::string& id);

  // Every row of the debt and payment tables and the paid state of every sale and purchase.
  std::vector<std::string> debt_rows();

  std::string supplier_id;  // "Sumber Jaya"
  std::string customer_id;  // "Budi"
  kvtest::ProductRows goods;
};

}  // namespace dbtest
