// Stock corrections through the real server: costing of plus and minus corrections, their
// refusals, reversal, editing and concurrent deletion.
#include "fixture.hpp"

namespace stocktest {
namespace {

using Rows = std::vector<std::string>;
using Corrections = Shop;

// Builds the request body by hand so that a test can leave fields out: an empty product or note
// omits its key, while a note of blanks is still sent. Edits pass an empty product, since the path
// already names the correction.
std::string body(const std::string& product, const std::string& qty, const std::string& reason,
                 const std::string& note = "") {
  std::string out = "{";
  if (!product.empty()) out += R"("product_id":)" + quoted(product) + ",";
  // The count goes in unquoted, so the text given must itself be a valid JSON number: "3" is sent
  // as 3 and "15.0000005" keeps its digits.
  out += R"("qty_after":)" + qty + R"(,"reason":)" + quoted(reason);
  if (!note.empty()) out += R"(,"note":)" + quoted(note);
  return out + "}";
}

// Counting 3 where 15 are on hand removes 12: all 10 of A at 50 make 500, then 2 of B at 60 make
// 120, together 620. The product's own price of 55 would give 660, so the total shows that the
// layers set the cost.
TEST_F(Corrections, MinusTakesOldestLayersFirstAndBooksItsCost) {
  product("P1", "Gula", "15", "55", "barang", "kg");
  layer("A", "P1", 50, 10, kOld);
  layer("B", "P1", 60, 5, kNewer);

  auto res = post("/stock-adjustments", body("P1", "3", " Rusak ", " pecah "));
  ASSERT_EQ(res.status, 200) << res.body;
  std::string id = member(res.json(), "id").as_string();
  // The whole reply is compared as text, which also pins the order of its keys and the way numbers
  // are written, such as 3.0 for 3.
  EXPECT_EQ(res.body, R"({"id":")" + id +
                          R"(","qty_after":3.0,"qty_before":15.0,"qty_delta":-12.0,)"
                          R"("total_cost":620.0})");

  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|0.0", "B|3.0"}));
  // Ordering by rowid checks the order in which the cost rows were written, oldest layer first.
  // Deleting the correction later depends on these rows to know what each layer gave.
  EXPECT_EQ(rows("SELECT layer_id, qty_base, unit_cost, subtotal_cost FROM "
                 "stock_adjustment_costs WHERE stock_adjustment_id = '" +
                 id + "' ORDER BY rowid"),
            (Rows{"A|10.0|50.0|500.0", "B|2.0|60.0|120.0"}));
  // The reason and the note are stored without the blanks they were sent with, and the reason in
  // lower case. A minus correction has no unit_cost of its own, as it may draw on layers of
  // different cost.
  EXPECT_EQ(one("SELECT product_id, qty_before, qty_after, qty_delta, reason, note, unit_cost, "
                "total_cost, created_by FROM stock_adjustments"),
            "P1|15.0|3.0|-12.0|rusak|pecah|<null>|620.0|" + user_id("manager"));
  // The expense is found through the correction's expense_id, so the link is tested along with the
  // row. The date is compared inside the query and comes back as 1 when it is the local day.
  EXPECT_EQ(one("SELECT e.category_id, e.amount, e.expense_date = date('now', 'localtime'), "
                "e.payment_method, e.note, e.created_by FROM expenses e JOIN stock_adjustments sa "
                "ON sa.expense_id = e.id"),
            category_id("Selisih Persediaan") +
                "|620.0|1|internal|Koreksi minus: Gula (12.0000) \u2014 Rusak \u2014 pecah|" +
                user_id("manager"));
  // The movement carries the signed quantity and the correction's id. Its note holds only the
  // reason's label, not the user's own note, which goes into the expense.
  EXPECT_EQ(one("SELECT product_id, qty_base, movement_type, reference_id, note, created_by "
                "FROM stock_movements"),
            "P1|-12.0|adjustment|" + id + "|Koreksi: Rusak|" + user_id("manager"));
  EXPECT_EQ(one("SELECT stock_base FROM products WHERE id = 'P1'"), "3.0");
  EXPECT_TRUE(stock_matches_layers());

  // Without a note the text ends at the label.
  create("/stock-adjustments", body("P1", "0", "hilang", " \t"));
  // The second correction takes the last 3 from B. Its note of blanks trims down to nothing, so
  // the expense text has no trailing dash and the correction stores NULL.
  EXPECT_EQ(one("SELECT note FROM expenses ORDER BY rowid DESC LIMIT 1"),
            "Koreksi minus: Gula (3.0000) \u2014 Hilang");
  EXPECT_EQ(one("SELECT note FROM stock_adjustments ORDER BY rowid DESC LIMIT 1"), "<null>");
  EXPECT_TRUE(stock_matches_layers());
}

// A plus correction opens one layer for the difference, at the product's price, and books no
// expense. The cases cover a NULL stock figure and a NULL price.
TEST_F(Corrections, PlusOpensLayerAtBuyingPriceWithoutExpense) {
  struct Case {
    const char* stock;
    const char* price;
    const char* count;
    const char* reply;  // after the id
    const char* layer;  // unit_cost|qty_initial|qty_remaining
  };
  // A NULL stock counts as 0, so a count of 4 adds 4 at 25, worth 100. A NULL price counts as 0,
  // so going from 2 to 5 adds 3 that cost nothing.
  const Case cases[] = {
      {"NULL", "25", "4", R"("qty_after":4.0,"qty_before":0.0,"qty_delta":4.0,"total_cost":100.0})",
       "25.0|4.0|4.0"},
      {"2", "NULL", "5", R"("qty_after":5.0,"qty_before":2.0,"qty_delta":3.0,"total_cost":0.0})",
       "0.0|3.0|3.0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string p = "P" + std::to_string(++n);
    product(p, "Beras", c.stock, c.price);
    // The product that starts with 2 needs a layer of 2, or the closing check of stock against
    // layers would fail. That layer costs 10, so the expected 0.0 shows that the new layer does
    // not borrow an older layer's cost.
    if (std::string(c.stock) != "NULL") layer(p + "-old", p, 10, 2, kOld);
    auto res = post("/stock-adjustments", body(p, c.count, "opname"));
    ASSERT_EQ(res.status, 200) << res.body;
    std::string id = member(res.json(), "id").as_string();
    EXPECT_EQ(res.body, R"({"id":")" + id + R"(",)" + c.reply);
    EXPECT_EQ(one("SELECT unit_cost, qty_initial, qty_remaining FROM inventory_layers WHERE "
                  "source_type = 'adjustment' AND source_id = '" +
                  id + "'"),
              c.layer);
    // The text before the first bar of the expected layer is its unit cost, "25.0" in the first
    // case. Here the correction stores it, unlike a minus correction, and has no expense to point
    // to.
    EXPECT_EQ(one("SELECT unit_cost, expense_id FROM stock_adjustments WHERE id = '" + id + "'"),
              std::string(c.layer).substr(0, std::string(c.layer).find('|')) + "|<null>");
    // The text after the last bar is the quantity, "4.0" in the first case, which the movement
    // must carry as a positive number.
    EXPECT_EQ(
        one("SELECT qty_base, note FROM stock_movements WHERE reference_id = '" + id + "'"),
        std::string(c.layer).substr(std::string(c.layer).rfind('|') + 1) + "|Koreksi: Opname");
    EXPECT_EQ(one("SELECT stock_base FROM products WHERE id = '" + p + "'"),
              std::string(c.count) + ".0");
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM expenses"), "0");
  EXPECT_TRUE(stock_matches_layers());
}

// Many rows hold more than one fault, and the answer shows which check comes first: token, body
// format, role, reason, negative count, product, kind of product, unchanged count, then layers and
// their cost. Moving a check in the server changes these answers.
TEST_F(Corrections, RefusalsInTheirOrderLeaveNoTrace) {
  product("P1", "Gula", "15", "55");
  layer("A", "P1", 50, 10, kOld);
  layer("B", "P1", 60, 5, kNewer);
  product("JASA", "Pijat", "NULL", "NULL", "jasa");
  product("SHORT", "Teh", "15", "10");  // the figure says more than the layers hold
  layer("S", "SHORT", 10, 10, kOld);
  product("FREE", "Contoh", "4", "0");  // layers that cost nothing
  layer("F", "FREE", 0, 4, kOld);

  const std::string decoder = "Failed to deserialize the JSON body into the target type: ";
  // A cashier's malformed body gets 422 and not 403, so decoding precedes the role check. " P1" is
  // not found because product ids are not trimmed. 15.0000005 is within 1e-6 of 15 and counts as
  // unchanged. SHORT must give 12 but its layers hold 10, hence the missing 2.0000.
  const std::vector<Expected> cases = {
      {"", body("P1", "3", "rusak"), 401, "Missing token"},
      {"kasir", R"({"product_id":"P1","qty_after":"3","reason":"rusak"})", 422, decoder},
      {"kasir", R"({"qty_after":3,"reason":"rusak"})", 422, decoder},
      {"kasir", body("P1", "3", "rusak"), 403, "Akses ditolak"},
      {"manager", body("P1", "3", "opname_x"), 400, "Alasan koreksi tidak valid"},
      {"manager", body("P1", "3", ""), 400, "Alasan koreksi tidak valid"},
      {"manager", body("P1", "3", " \u00A0 "), 400, "Alasan koreksi tidak valid"},
      {"manager", body("nope", "-1", "rusak x"), 400, "Alasan koreksi tidak valid"},
      {"manager", body("nope", "-1", "rusak"), 400, "Stok setelah koreksi tidak boleh negatif"},
      {"manager", body("nope", "1", "rusak"), 404, "Produk tidak ditemukan"},
      {"manager", body(" P1", "1", "rusak"), 404, "Produk tidak ditemukan"},
      {"manager", body("JASA", "1", "rusak"), 400, "Koreksi stok hanya untuk produk barang"},
      {"manager", body("P1", "15.0000005", "rusak"), 400,
       "Stok setelah koreksi sama dengan stok saat ini"},
      {"manager", body("SHORT", "3", "rusak"), 400,
       "Stok layer tidak cukup untuk pemakaian (kurang 2.0000)"},
      {"manager", body("FREE", "1", "rusak"), 400,
       "Biaya HPP tidak dapat dihitung (stok layer kosong)"},
  };
  // One snapshot spans all the refusals, so a row left behind by any of them shows up in the
  // comparison after the last one.
  auto before = all_rows();
  expect_answers("POST", "/stock-adjustments", cases);
  EXPECT_EQ(all_rows(), before);

  // A minus correction needs the active category; a plus correction does not.
  sql("UPDATE expense_categories SET is_active = 0 WHERE name = 'Selisih Persediaan'");
  // The snapshot is taken again because switching the category off has itself changed a row.
  before = all_rows();
  auto refused = post("/stock-adjustments", body("P1", "3", "rusak"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Kategori 'Selisih Persediaan' belum tersedia");
  EXPECT_EQ(all_rows(), before);
  EXPECT_EQ(post("/stock-adjustments", body("P1", "16", "rusak")).status, 200);
  // Within the tolerance of 1e-6 a count differs enough to be a correction.
  EXPECT_EQ(post("/stock-adjustments", body("P1", "16.00001", "opname")).status, 200);
}

// Trimming and lower-casing must go beyond ASCII: the no-break space is stripped, and the Kelvin
// sign becomes a plain k, so that "kadaluarsa" is recognised. The label in the movement's note
// starts with a capital and shows an underscore as a space.
TEST_F(Corrections, ReasonsAreTrimmedAndLowerCasedByUnicodeRules) {
  product("P1", "Gula", "0", "10");
  struct Case {
    const char* sent;
    const char* stored;
    const char* movement;
  };
  const Case cases[] = {
      {" OPNAME ", "opname", "Koreksi: Opname"},
      {"\u212Aadaluarsa", "kadaluarsa", "Koreksi: Kadaluarsa"},  // Kelvin sign
      {"Salah_Input", "salah_input", "Koreksi: Salah input"},
      {"\u00A0hilang\t", "hilang", "Koreksi: Hilang"},
      {"LAINNYA", "lainnya", "Koreksi: Lainnya"},
  };
  int count = 0;
  for (const Case& c : cases) {
    // The count rises by one each time from a stock of 0, so every correction is a plus of 1.
    // Sending the same count twice would be refused as no change.
    std::string id = create("/stock-adjustments", body("P1", std::to_string(++count), c.sent));
    EXPECT_EQ(one("SELECT sa.reason, m.note FROM stock_adjustments sa JOIN stock_movements m "
                  "ON m.reference_id = sa.id WHERE sa.id = '" +
                  id + "'"),
              std::string(c.stored) + "|" + c.movement)
        << c.sent;
  }
  EXPECT_TRUE(stock_matches_layers());
}

// Counting 15 over 10 opens a layer of 5. Once part of it is used, taking the correction back
// would remove stock that has already gone out, so both delete and edit are refused.
TEST_F(Corrections, TouchedPlusCorrectionIsRefusedOnDeleteAndEdit) {
  product("P1", "Gula", "10", "40");
  layer("A", "P1", 30, 10, kOld);
  std::string id = create("/stock-adjustments", body("P1", "15", "opname"));
  // A sale took 0.1 from the correction's layer.
  sql("UPDATE inventory_layers SET qty_remaining = 4.9 WHERE source_id = '" + id + "'");
  // The sale is imitated in both places, the layer and the product's figure, to keep them in step:
  // 10 in A and 4.9 in the new layer make 14.9.
  sql("UPDATE products SET stock_base = 14.9 WHERE id = 'P1'");

  auto before = all_rows();
  const std::string used =
      "Stok dari koreksi plus ini sudah terpakai sebagian; tidak dapat "
      "dibatalkan";
  auto deleted = del("/stock-adjustments/" + id);
  EXPECT_EQ(deleted.status, 400);
  EXPECT_EQ(deleted.body, used);
  // An edit has to undo the old correction before it makes the new one, so it meets the same
  // refusal as a delete, even though the new count of 20 would only add stock.
  auto edited = put("/stock-adjustments/" + id, body("", "20", "opname"));
  EXPECT_EQ(edited.status, 400);
  EXPECT_EQ(edited.body, used);
  EXPECT_EQ(all_rows(), before);

  // Given back to within 1e-4 of its start, the layer counts as untouched again.
  sql("UPDATE inventory_layers SET qty_remaining = 4.99995 WHERE source_id = '" + id + "'");
  // The layer is now 0.00005 short of its 5, inside the tolerance of 0.0001.
  sql("UPDATE products SET stock_base = 14.99995 WHERE id = 'P1'");
  EXPECT_EQ(del("/stock-adjustments/" + id).status, 200);
  EXPECT_EQ(rows("SELECT id FROM inventory_layers"), (Rows{"A"}));
  // The delete drops the layer whole and takes the full 5 off the figure: 14.99995 becomes
  // 9.99995, so the small shortfall stays in the figure.
  EXPECT_EQ(one("SELECT stock_base FROM products"), "9.99995");
  EXPECT_EQ(one("SELECT COUNT(*) FROM stock_adjustments"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM stock_movements"), "0");
}

// An edit reverses the old correction and then books a new one against the restored stock. The 2
// taken first go back, making 10 again, and a count of 6 then takes 4 at 50, or 200. That is why
// qty_before is 10 and not 8.
TEST_F(Corrections, EditReplacesTheCorrectionUnderANewId) {
  product("P1", "Gula", "10", "40");
  layer("A", "P1", 50, 10, kOld);
  std::string first = create("/stock-adjustments", body("P1", "8", "rusak"));
  // The expense id must be read now, because the edit removes the row that holds it.
  std::string first_expense =
      one("SELECT expense_id FROM stock_adjustments WHERE id = '" + first + "'");

  auto res = put("/stock-adjustments/" + first, body("", "6", " HILANG", "  "));
  ASSERT_EQ(res.status, 200) << res.body;
  std::string second = member(res.json(), "id").as_string();
  EXPECT_NE(second, first);
  EXPECT_EQ(res.body, R"({"id":")" + second +
                          R"(","qty_after":6.0,"qty_before":10.0,"qty_delta":-4.0,)"
                          R"("total_cost":200.0})");
  EXPECT_EQ(rows("SELECT id, reason, note FROM stock_adjustments"),
            (Rows{second + "|hilang|<null>"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM expenses WHERE id = '" + first_expense + "'"), "0");
  EXPECT_EQ(rows("SELECT e.amount, e.note FROM expenses e"),
            (Rows{"200.0|Koreksi minus: Gula (4.0000) \u2014 Hilang"}));
  EXPECT_EQ(rows("SELECT reference_id, qty_base FROM stock_movements"), (Rows{second + "|-4.0"}));
  EXPECT_EQ(one("SELECT qty_remaining FROM inventory_layers"), "6.0");
  EXPECT_TRUE(stock_matches_layers());

  auto before = all_rows();
  struct Case {
    std::string path;
    std::string json;
    int status;
    const char* text;
  };
  // The count of 10 is measured against the stock after reversal, not the current 6, and so is no
  // change. The replaced id is gone and answers 404. For an unknown id, a bad reason or a negative
  // count is still reported first.
  const Case cases[] = {
      // The count the reversal leaves behind is no correction: delete instead.
      {"/stock-adjustments/" + second, body("", "10", "rusak"), 400,
       "Stok setelah koreksi sama dengan stok saat ini"},
      {"/stock-adjustments/" + first, body("", "5", "rusak"), 404, "Koreksi stok tidak ditemukan"},
      {"/stock-adjustments/nope", body("", "5", "rusak!"), 400, "Alasan koreksi tidak valid"},
      {"/stock-adjustments/nope", body("", "-1", "rusak"), 400,
       "Stok setelah koreksi tidak boleh negatif"},
  };
  for (const Case& c : cases) {
    expect_answer(put(c.path, c.json), c.status, c.text, c.path + " " + c.json);
  }
  auto missing = del("/stock-adjustments/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Koreksi stok tidak ditemukan");
  // The refused edit to 10 must leave its correction fully in place, so a reversal begun for it
  // may not remain.
  EXPECT_EQ(all_rows(), before);
}

// The reversal adds back what each layer gave, on top of what it holds now: A goes from 0 to 10,
// and B from 1 to 3 because the sale's 2 stay sold. The stock figure goes from 1 to 13.
TEST_F(Corrections, DeletingAMinusCorrectionGivesTheVeryLayersBack) {
  product("P1", "Gula", "15", "40");
  layer("A", "P1", 50, 10, kOld);
  layer("B", "P1", 60, 5, kNewer);
  std::string id = create("/stock-adjustments", body("P1", "3", "rusak"));
  // A later sale took 2 from B.
  sql("UPDATE inventory_layers SET qty_remaining = 1 WHERE id = 'B'");
  sql("UPDATE products SET stock_base = 1 WHERE id = 'P1'");

  auto res = del("/stock-adjustments/" + id);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"success":true})");
  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|10.0", "B|3.0"}));
  EXPECT_EQ(one("SELECT stock_base FROM products"), "13.0");
  for (const char* table :
       {"stock_adjustments", "stock_adjustment_costs", "expenses", "stock_movements"}) {
    EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  }
  EXPECT_TRUE(stock_matches_layers());
  // A repeated delete finds nothing and cannot give the stock back twice.
  EXPECT_EQ(del("/stock-adjustments/" + id).status, 404);
}

// Six deletes of one correction race, and the losers must get 404. If two of them took effect, the
// figure would be 3 + 12 + 12 = 27 instead of 15, and the layers would hold more than they started
// with.
TEST_F(Corrections, ParallelDeletesMoveStockOnce) {
  product("P1", "Gula", "15", "40");
  layer("A", "P1", 50, 10, kOld);
  layer("B", "P1", 60, 5, kNewer);
  std::string id = create("/stock-adjustments", body("P1", "3", "rusak"));

  one_succeeded(in_parallel(6, [&] { return del("/stock-adjustments/" + id); }), 404,
                "Koreksi stok tidak ditemukan");
  EXPECT_EQ(one("SELECT stock_base FROM products"), "15.0");
  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|10.0", "B|5.0"}));
  EXPECT_TRUE(stock_matches_layers());
}

// In SQL, NULL plus 5 is NULL, so a plain addition would lose the returned stock. The reversal has
// to read the missing figure as 0 to arrive at 5.
TEST_F(Corrections, ReversalCountsANullStockFigureAsZero) {
  product("P1", "Gula", "5", "40");
  layer("A", "P1", 10, 5, kOld);
  std::string id = create("/stock-adjustments", body("P1", "0", "hilang"));
  sql("UPDATE products SET stock_base = NULL WHERE id = 'P1'");
  EXPECT_EQ(del("/stock-adjustments/" + id).status, 200);
  EXPECT_EQ(one("SELECT stock_base FROM products"), "5.0");
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace stocktest
