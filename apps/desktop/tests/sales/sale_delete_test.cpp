// Deleting a sale: its stock goes back to the very layers it came from, its movements and
// receivable go, and the guards refuse while payments or returns hang on it.
#include "core/costing/costing.hpp"
#include "fixture.hpp"

namespace salestest {
namespace {

// Deletes sales over HTTP and checks the result in the database. One test builds a credit sale,
// edits it and makes a later sale before deleting the first, so the units given back must be told
// apart from units still sold. The other hangs a payment or a return on a sale and expects the
// refusals to leave the stored documents equal to a snapshot taken beforehand.
class SaleDeletion : public SalesTest {
 protected:
  kvtest::Response remove(const std::string& id, const std::string& role = "owner") {
    return server().del("/sales/" + id, token(role));
  }
  // Records a failed estimate and returns -1, which no expected cost equals. EXPECT is used
  // because a gtest ASSERT cannot return from a function that yields a value.
  double estimate(const std::string& product_id, double qty) {
    auto cost = kv::costing::estimate_cost(db().conn(), product_id, qty);
    EXPECT_TRUE(cost) << cost.error().message;
    return cost ? *cost : -1;
  }
};

TEST_F(SaleDeletion, StockGoesBackToTheLayersItCameFrom) {
  std::string p = product("Gula", 15000);
  std::string q = product("Teh", 8000);
  std::string older = layer(p, 2, 10000, "2024-01-01 08:00:00");
  std::string newer = layer(p, 10, 12000, "2024-01-02 08:00:00");
  std::string tea = layer(q, 5, 6000);
  std::string service = product("Antar", 3000, "jasa");
  std::string c = customer("Bu Rina");
  // Sold on credit so that a receivable exists for the delete to remove. The service line has no
  // layer behind it.
  std::string id = sold("[" + line(p, 3) + ", " + line(service, 1) + "]",
                        "\"payment_method\": \"kredit\", \"customer_id\": " + kvtest::quoted(c));
  // An edit leaves correction movements; they go with the sale.
  auto edited = server().put(
      "/sales/" + id,
      "{\"items\": [" + line(p, 4) + ", " + line(q, 2) + ", " + line(service, 1) + "]}", token());
  ASSERT_EQ(edited.status, 200) << edited.body;
  // A later sale takes from the newer layer only, the older one being empty.
  std::string later = sold("[" + line(p, 1) + "]");
  // Precondition for the check after the delete: the edited sale holds 2 older and 2 newer units
  // and the later sale 1 newer, so three more units all cost 12000.
  ASSERT_EQ(estimate(p, 3), 3 * 12000);

  auto res = remove(id);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"success":true})");
  // Rowid order is insertion order. The newer layer ends at 9, not 10: 10 - 2 - 1 = 7, plus the 2
  // given back; the later sale keeps its unit.
  EXPECT_EQ(lines("SELECT id, qty_remaining FROM inventory_layers WHERE product_id IN ('" + p +
                  "', '" + q + "') ORDER BY rowid"),
            (std::vector<std::string>{older + "|2.0", newer + "|9.0", tea + "|5.0"}));
  // The next sale takes the older, cheaper units first again.
  EXPECT_EQ(estimate(p, 3), 2 * 10000 + 12000);
  EXPECT_EQ(number("SELECT stock_base FROM products WHERE id = '" + p + "'"), 11);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements WHERE reference_id = '" + id + "'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements WHERE reference_id = '" + later + "'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM receivables"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sale_items WHERE sale_id = '" + id + "'"), 0);
  // The row left is the later sale's, which drew on one layer.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sale_item_costs"), 1);
  EXPECT_TRUE(stock_consistent());

  auto again = remove(id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "Penjualan tidak ditemukan");
}

TEST_F(SaleDeletion, RefusedWhilePaymentsOrReturnsHangOnIt) {
  std::string p = product("Beras", 12000);
  layer(p, 10, 10000);
  std::string c = customer("Pak Joko");
  const std::string credit =
      "\"payment_method\": \"kredit\", \"customer_id\": " + kvtest::quoted(c);
  std::string paid = sold("[" + line(p, 1) + "]", credit);
  // Written straight to the table; the receivable's own row is left as the sale made it.
  sql("INSERT INTO receivable_payments (id, receivable_id, amount, payment_method, created_by) "
      "SELECT 'pay1', id, 5000, 'tunai', '" +
      user_id("owner") +
      "' FROM receivables WHERE "
      "sale_id = '" +
      paid + "'");
  std::string returned = sold("[" + line(p, 1) + "]");
  sql("INSERT INTO sale_returns (id, return_no, sale_id, total, created_by) VALUES ('r1', "
      "'RT-1', '" +
      returned + "', 12000, '" + user_id("owner") + "')");

  struct Case {
    std::string id, role;
    int status;
    std::string message;
  };
  auto before = documents();
  // The returned sale is tried under two roles: the cashier gets as far as the return guard (400),
  // while purchasing is refused for its role (403).
  for (const Case& k : std::vector<Case>{
           {paid, "owner", 400, "Penjualan tidak dapat dihapus karena piutang sudah ada pelunasan"},
           {returned, "kasir", 400, "Penjualan tidak dapat dihapus karena sudah ada retur"},
           {"no-such-sale", "owner", 404, "Penjualan tidak ditemukan"},
           {returned, "pembelian", 403, "Akses ditolak"}}) {
    SCOPED_TRACE(k.id + " " + k.role);
    auto res = remove(k.id, k.role);
    EXPECT_EQ(res.status, k.status);
    EXPECT_EQ(res.body, k.message);
  }
  EXPECT_EQ(documents(), before);
}

}  // namespace
}  // namespace salestest
