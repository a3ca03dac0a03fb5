// Purchase edit and deletion: taking the old lines back while their layers are whole, the
// payable kept in step, the guards re-checked inside the write, and deletes that race.
#include <chrono>
#include <thread>

#include "core/db/transaction.hpp"
#include "core/util/number.hpp"
#include "fixture.hpp"

namespace putest {
namespace {

using kv::json::dump;
using kvtest::num;
using kvtest::str;

using PurchaseEdit = PurchaseTest;
using PurchaseDelete = PurchaseTest;

// A cash sale of `qty` base units of the product: it takes the oldest layers first.
void sell(PurchaseTest& t, const std::string& product_id, double qty) {
  // The price is fixed at 1000 a unit against 1000000 paid, which covers quantities up to 1000.
  t.ok_post("/sales", R"({"items":[{"product_id":")" + product_id + R"(","qty":)" +
                          kv::format_shortest(qty) +
                          R"(,"unit_price_override":1000}],"payment_method":"tunai",)"
                          R"("paid_amount":1000000})");
}

// A purchase return header naming the purchase, without lines.
void add_return(PurchaseTest& t, const std::string& purchase_id) {
  // The return's id and number are both derived from the purchase id, so calls for different
  // purchases do not collide.
  t.db().exec("INSERT INTO purchase_returns (id, return_no, purchase_id, created_by) VALUES ('r-" +
              purchase_id + "', 'RT-" + purchase_id + "', '" + purchase_id + "', '" + t.owner_id() +
              "')");
}

TEST_F(PurchaseEdit, ReplacedLinesAreTakenBackAndWrittenAnew) {
  // 2 dus of 12 at 60 each become 24 pcs at 5, next to 10 kg of Gula.
  std::string id = buy({{mie.id, mie.unit_ids[1], 2, 60}, {gula.id, "", 10, 12000}});
  // Read before the edit, because the PUT removes these lines and their ids could not be compared
  // afterwards.
  auto old_ids = lines("SELECT id FROM purchase_items ORDER BY id");
  auto put = server().put(
      "/purchases/" + id,
      R"({"items":)" + items_json({{mie.id, "", 5, 6}, {gula.id, gula.unit_ids[1], 1, 250000}}) +
          "}",
      owner());
  ASSERT_EQ(put.status, 200) << put.body;
  auto got = server().get("/purchases/" + id, owner());
  EXPECT_EQ(put.body, got.body);
  auto detail = put.json();
  // 5 x 6 = 30 plus one karung at 250000 gives 250030. The purchase is cash, so the paid amount
  // moves with the new total.
  EXPECT_EQ(num(detail, "total"), 250030);
  EXPECT_EQ(num(detail, "subtotal"), 250030);
  EXPECT_EQ(num(detail, "paid_amount"), 250030);
  EXPECT_EQ(str(detail, "payment_status"), "paid");
  // Lines come by product name; every id is new.
  const auto& items = detail.find("items")->as_array();
  // Must stop the test on a mismatch, since the lines below index into the array.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(str(items[0], "product_name"), "Gula");
  EXPECT_EQ(num(items[0], "qty_base"), 25);
  EXPECT_EQ(str(items[1], "product_name"), "Mie");
  for (const auto& item : items) {
    EXPECT_EQ(std::count(old_ids.begin(), old_ids.end(), str(item, "id")), 0);
  }
  EXPECT_EQ(stock(mie.id), 5);
  EXPECT_EQ(stock(gula.id), 25);
  // The ledger keeps its history: the first 24 stays, a -24 movement cancels it, and the new 5
  // follows. Stock therefore ends at 24 - 24 + 5 = 5.
  EXPECT_EQ(lines("SELECT movement_type, qty_base, note FROM stock_movements WHERE product_id = '" +
                  mie.id + "' ORDER BY rowid"),
            (std::vector<std::string>{"purchase|24.0|<null>", "return|-24.0|Koreksi item pembelian",
                                      "purchase|5.0|<null>"}));
  // Two layers for the two new lines; the layers of the replaced lines are gone, not left behind
  // empty.
  EXPECT_EQ(number("SELECT COUNT(*) FROM inventory_layers WHERE source_type = 'purchase'"), 2);
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseEdit, CreditTotalsFollowThePayable) {
  // The total is 10 x 15000 = 150000 with 100000 paid down, so a new total may fall to 100000 but
  // not below it.
  std::string id = buy({{gula.id, "", 10, 15000}}, "kredit", 100000);
  std::string other = supplier("Maju Terus");
  // 9 x 10000 = 90000 is under the 100000 paid. The body also names another supplier, so the check
  // below shows that a refused edit does not apply its valid half.
  auto refused = server().put(
      "/purchases/" + id,
      R"({"supplier_id":")" + other + R"(","items":)" + items_json({{gula.id, "", 9, 10000}}) + "}",
      owner());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Total baru (90000) tidak boleh kurang dari sudah dibayar (100000)");
  EXPECT_EQ(text("SELECT supplier_id FROM purchases"), supplier_id);

  // Equal to what is paid: paid, on the purchase and its payable.
  ok_put("/purchases/" + id, R"({"items":)" + items_json({{gula.id, "", 10, 10000}}) + "}");
  EXPECT_EQ(lines("SELECT amount, paid_amount, status FROM payables"),
            std::vector<std::string>{"100000.0|100000.0|paid"});
  EXPECT_EQ(lines("SELECT total, paid_amount, payment_status FROM purchases"),
            std::vector<std::string>{"100000.0|100000.0|paid"});

  // The purchase copies its payable's paid total, whatever it held itself.
  db().exec("UPDATE payables SET paid_amount = 30000");
  ok_put("/purchases/" + id, R"({"items":)" + items_json({{gula.id, "", 12, 10000}}) + "}");
  EXPECT_EQ(lines("SELECT total, paid_amount, payment_status FROM purchases"),
            std::vector<std::string>{"120000.0|30000.0|partial"});
  EXPECT_EQ(lines("SELECT amount, paid_amount, status FROM payables"),
            std::vector<std::string>{"120000.0|30000.0|partial"});

  // A supplier change alone reaches the payable and leaves the sums.
  auto moved = ok_put("/purchases/" + id, R"({"supplier_id":")" + other + R"(","items":null})");
  EXPECT_EQ(str(moved, "supplier_name"), "Maju Terus");
  EXPECT_EQ(lines("SELECT supplier_id, amount, paid_amount, status FROM payables"),
            std::vector<std::string>{other + "|120000.0|30000.0|partial"});
  EXPECT_EQ(text("SELECT supplier_id FROM purchases"), other);
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseEdit, RefusalsLeaveThePurchaseAsItWas) {
  std::string id = buy({{gula.id, "", 10, 15000}}, "kredit", 0);
  // The order of these steps matters: the sale runs while this is the only stock of Mie, so it
  // leaves 10 - 2.5 = 7.5 here. The purchase made after it stays whole, and its edit is refused
  // for the return alone.
  std::string used = buy({{mie.id, "", 10, 1000}});
  sell(*this, mie.id, 2.5);
  std::string returned = buy({{mie.id, "", 4, 1000}});
  add_return(*this, returned);
  // The credit purchase now has no payable. Its other cases below must still get their own
  // messages, which shows that the line checks come before the payable is looked up.
  db().exec("DELETE FROM payables");
  std::string lost_payable = id;
  std::string good = R"({"items":)" + items_json({{gula.id, "", 1, 1}}) + "}";
  struct Case {
    std::string id;
    std::string body;
    int status;
    std::string message;
  };
  // Several cases pin the order of the checks. An unknown id with an empty body gets the "no data"
  // message, so the body is judged before the purchase is looked up. A supplier of blanks counts
  // as missing, while a real id with a leading space is simply not found. The last case sends the
  // very lines already stored and is still refused, because part of their layer is used.
  const Case cases[] = {
      {"tidak-ada", "{}", 400, "Tidak ada data untuk diubah"},
      {id, R"({"supplier_id":null,"items":null})", 400, "Tidak ada data untuk diubah"},
      {id, R"(["  ", null])", 400, "Supplier wajib diisi"},
      {"tidak-ada", good, 404, "Pembelian tidak ditemukan"},
      {id, R"({"supplier_id":" )" + supplier_id + R"("})", 400, "Supplier tidak ditemukan"},
      {id, R"({"items":[]})", 400, "Minimal 1 item"},
      {returned,
       R"({"supplier_id":")" + supplier_id + R"(","items":)" + items_json({{mie.id, "", 4, 1000}}) +
           "}",
       400, "Pembelian dengan retur tidak dapat diubah itemnya"},
      {id, R"({"items":)" + items_json({{gula.id, "", 2, 1}, {gula.id, "", 0, 1}}) + "}", 400,
       "Qty item tidak valid"},
      {id, R"({"items":)" + items_json({{gula.id, "", 1, -1}}) + "}", 400,
       "Harga beli tidak valid"},
      {id, R"({"items":)" + items_json({{gula.id, mie.unit_ids[0], 1, 1}}) + "}", 400,
       "Satuan tidak valid untuk produk Gula"},
      {lost_payable, good, 400, "Hutang pembelian tidak ditemukan"},
      {used, R"({"items":)" + items_json({{mie.id, "", 10, 1000}}) + "}", 400,
       "Stok dari pembelian ini sudah terpakai (tersisa 7.5000 dari 10.0000)"},
  };
  // Taken after the setup has sold, returned and deleted rows, so it isolates what the refused
  // edits might write.
  auto before = trade_rows();
  for (const auto& c : cases) {
    auto res = server().put("/purchases/" + c.id, c.body, owner());
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.message) << c.body;
  }
  EXPECT_EQ(trade_rows(), before);
  // A supplier change alone is allowed despite the return.
  EXPECT_EQ(str(ok_put("/purchases/" + returned, R"({"supplier_id":")" + supplier_id + "\"}"),
                "supplier_id"),
            supplier_id);
  // The same empty body gives the owner a 400, so the 403 shows that permission is checked before
  // the content.
  EXPECT_EQ(server().put("/purchases/" + id, "{}", token("manager")).status, 403);
}

TEST_F(PurchaseDelete, RemovesEverythingThePurchaseBrought) {
  // Two lines of 24 and 6 pcs are edited into one of 30. The delete then has to clear the
  // movements of the first version and their corrections as well as the current line.
  std::string cash = buy({{mie.id, mie.unit_ids[1], 2, 60}, {mie.id, "", 6, 5}});
  ok_put("/purchases/" + cash, R"({"items":)" + items_json({{mie.id, "", 30, 5}}) + "}");
  // A credit purchase whose payable holds only its down payment can go too.
  std::string credit = buy({{gula.id, "", 10, 1000}}, "kredit", 4000);
  std::string kept = buy({{gula.id, "", 2, 1000}});
  // This movement carries the purchase id but is an adjustment, so the delete must leave it alone.
  // The stock update and the layer of 1 below keep stock and layers equal, which the invariant
  // check at the end needs.
  db().exec(
      "INSERT INTO stock_movements (id, product_id, qty_base, movement_type, reference_id) "
      "VALUES ('lain', '" +
      mie.id + "', 1, 'adjustment', '" + cash + "')");
  db().exec("UPDATE products SET stock_base = stock_base + 1 WHERE id = '" + mie.id + "'");
  db().exec(
      "INSERT INTO inventory_layers (id, product_id, source_type, unit_cost, qty_initial, "
      "qty_remaining) VALUES ('koreksi', '" +
      mie.id + "', 'adjustment', 5, 1, 1)");

  for (const auto& id : {cash, credit}) {
    auto res = server().del("/purchases/" + id, owner());
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"success":true})");
  }
  EXPECT_EQ(lines("SELECT id FROM purchases"), std::vector<std::string>{kept});
  EXPECT_EQ(number("SELECT COUNT(*) FROM purchase_items"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM payables"), 0);
  // The movements of both deleted purchases are gone, corrections included; apart from those of
  // the kept purchase only the adjustment is left.
  EXPECT_EQ(lines("SELECT id FROM stock_movements WHERE reference_id != '" + kept + "'"),
            std::vector<std::string>{"lain"});
  // All 30 pcs are taken back and the adjusted 1 remains. For Gula, the 2 kg of the kept purchase
  // remain.
  EXPECT_EQ(stock(mie.id), 1);
  EXPECT_EQ(stock(gula.id), 2);
  EXPECT_TRUE(stock_matches_layers());
  auto again = server().del("/purchases/" + cash, owner());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "Pembelian tidak ditemukan");
}

TEST_F(PurchaseDelete, RefusedOnceAnythingRestsOnIt) {
  // One dus is 12 pcs, and selling 8 leaves the 4 of 12 quoted in the refusal.
  std::string used = buy({{mie.id, mie.unit_ids[1], 1, 1200}});
  sell(*this, mie.id, 8);
  std::string paid = buy({{gula.id, "", 1, 1000}}, "kredit", 0);
  std::string both = buy({{gula.id, "", 1, 1000}}, "kredit", 0);
  // Adds one payment for each of the two payables, with ids built from the payable id. The insert
  // does not touch the paid_amount of the payables, which were opened with nothing paid down.
  db().exec(
      "INSERT INTO payable_payments (id, payable_id, amount, payment_method, created_by) "
      "SELECT 'bayar-' || id, id, 500, 'tunai', '" +
      owner_id() + "' FROM payables");
  // This purchase now has a payment and a return; the message expected for it shows that the
  // return is reported first.
  add_return(*this, both);
  struct Case {
    std::string id;
    std::string message;
  };
  const Case cases[] = {
      {used, "Stok dari pembelian ini sudah terpakai (tersisa 4.0000 dari 12.0000)"},
      {paid, "Pembelian tidak dapat dihapus karena hutang sudah ada pelunasan"},
      {both, "Pembelian tidak dapat dihapus karena sudah ada retur"},
  };
  auto before = trade_rows();
  for (const auto& c : cases) {
    auto res = server().del("/purchases/" + c.id, owner());
    EXPECT_EQ(res.status, 400) << c.id;
    EXPECT_EQ(res.body, c.message);
  }
  EXPECT_EQ(trade_rows(), before);
  // Only the owner holds purchases.delete by default.
  EXPECT_EQ(server().del("/purchases/tidak-ada", token("pembelian")).status, 403);
}

TEST_F(PurchaseDelete, TwoDeletesAtOnceLowerStockOnce) {
  // The first purchase brings 36 pcs and the second 5. Lowering stock twice would give 5 - 36 =
  // -31 instead of 5.
  std::string id = buy({{mie.id, mie.unit_ids[1], 3, 1200}});
  buy({{mie.id, "", 5, 100}});
  // Sized up front so that each thread writes to its own element and the vector never grows while
  // they run.
  std::vector<kvtest::Response> replies(2);
  std::thread a([&] { replies[0] = server().del("/purchases/" + id, owner()); });
  std::thread b([&] { replies[1] = server().del("/purchases/" + id, owner()); });
  a.join();
  b.join();
  std::vector<int> statuses{replies[0].status, replies[1].status};
  // Either request may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 404}));
  EXPECT_EQ(stock(mie.id), 5);
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(PurchaseDelete, APaymentCommittedMeanwhileIsNeverDropped) {
  std::string id = buy({{gula.id, "", 10, 1000}}, "kredit", 0);
  // Another till holds the write lock while it records a payment; the delete waits for it and
  // must then see the payment.
  auto till = kv::db::Connection::open((server().data_dir() / "kelvarind.db").string());
  ASSERT_TRUE(till);
  auto tx = kv::db::Transaction::begin(**till);
  ASSERT_TRUE(tx);
  // The payment is still uncommitted here, so the server cannot see it until the commit below.
  ASSERT_TRUE((*till)->execute(
      "INSERT INTO payable_payments (id, payable_id, amount, payment_method, created_by) "
      "SELECT 'bayar', id, 500, 'tunai', ? FROM payables",
      owner_id()));
  kvtest::Response deleted;
  std::thread remover([&] { deleted = server().del("/purchases/" + id, owner()); });
  // Gives the delete time to arrive and block on the lock. Without the pause the payment could be
  // committed before the request starts, and the waiting case would not be exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(tx->commit());
  // The reply is written by the other thread, so it may be read only after the join.
  remover.join();
  // A delete that relied on what it read before waiting would answer 200 and drop the payment, so
  // the guard has to run once the lock is held.
  EXPECT_EQ(deleted.status, 400) << deleted.body;
  EXPECT_EQ(number("SELECT COUNT(*) FROM payable_payments"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM purchases"), 1);
}

}  // namespace
}  // namespace putest
