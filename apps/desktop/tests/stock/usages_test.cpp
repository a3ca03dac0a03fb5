// Internal stock usage through the real server: booking at layer cost, revert, edit, the
// estimate, refusals, and concurrent requests on one product or one usage.
#include "fixture.hpp"

namespace stocktest {
namespace {

using Rows = std::vector<std::string>;
using Usage = Shop;

// qty is inserted as bare JSON text, so callers can send "15.01" or "-1" unchanged. An empty
// product leaves its key out, as the PUT requests here do, and an empty note is left out too, but
// the date is written even when empty.
std::string body(const std::string& product, const std::string& qty, const std::string& date,
                 const std::string& note = "") {
  std::string out = "{";
  if (!product.empty()) out += R"("product_id":)" + quoted(product) + ",";
  out += R"("qty_base":)" + qty + R"(,"expense_date":)" + quoted(date);
  if (!note.empty()) out += R"(,"note":)" + quoted(note);
  return out + "}";
}

// Gula: 10 at 1000 (oldest) and 5 at 1200, stock 15, base unit kg.
void two_layers(Shop& shop, const std::optional<std::string>& unit = "kg") {
  // The figure 15 equals the layers' 10 + 5, so the stock check holds from the start. The buying
  // price 1100 differs from both layer costs, so a cost computed from it would show up: 12 would
  // give 13200 instead of 12400.
  shop.product("P1", "Gula", "15", "1100", "barang", unit);
  shop.layer("A", "P1", 1000, 10, kOld);
  shop.layer("B", "P1", 1200, 5, kNewer);
}

std::string estimate(const Shop& shop, const std::string& qty) {
  auto res = shop.get("/stock-usages/estimate?product_id=P1&qty_base=" + qty);
  EXPECT_EQ(res.status, 200) << res.body;
  return res.body;
}

TEST_F(Usage, BookingTakesOldestLayersAndRevertGivesThemBack) {
  two_layers(*this);
  auto before = all_rows();
  // Oldest first: 10 at 1000 plus 2 at 1200 is 12400. Asking for 20 below is not refused but
  // priced at the 15 available, 10000 + 6000.
  EXPECT_EQ(estimate(*this, "12"), R"({"total_cost":12400.0})");
  EXPECT_EQ(estimate(*this, "20"), R"({"total_cost":16000.0})");  // what the layers hold
  // An estimate must not write anything.
  EXPECT_EQ(all_rows(), before);

  // The blanks around date and note must be gone from the stored row checked below.
  auto res = post("/stock-usages", body("P1", "12", " 2024-05-10 ", " dapur "));
  ASSERT_EQ(res.status, 200) << res.body;
  std::string id = member(res.json(), "id").as_string();
  EXPECT_EQ(res.body, R"({"id":")" + id + R"(","qty_base":12.0,"total_cost":12400.0})");

  // The expense and the stock movement carry this same text: product, quantity with four decimals
  // and unit, then the trimmed note after a dash.
  const std::string text = "Pemakaian: Gula (12.0000 kg) \u2014 dapur";
  EXPECT_EQ(one("SELECT product_id, qty_base, total_cost, expense_date, note, created_by "
                "FROM stock_usages"),
            "P1|12.0|12400.0|2024-05-10|dapur|" + user_id("manager"));
  EXPECT_EQ(one("SELECT e.category_id, e.amount, e.expense_date, e.payment_method, e.note, "
                "e.created_by FROM expenses e JOIN stock_usages su ON su.expense_id = e.id"),
            category_id("Pemakaian Barang") + "|12400.0|2024-05-10|internal|" + text + "|" +
                user_id("manager"));
  EXPECT_EQ(one("SELECT qty_base, movement_type, reference_id, note FROM stock_movements"),
            "-12.0|usage|" + id + "|" + text);
  // One cost row per layer used records what was taken and at which price; the subtotals 10000 and
  // 2400 add up to the usage's total_cost.
  EXPECT_EQ(rows("SELECT layer_id, qty_base, unit_cost, subtotal_cost FROM stock_usage_costs "
                 "ORDER BY rowid"),
            (Rows{"A|10.0|1000.0|10000.0", "B|2.0|1200.0|2400.0"}));
  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|0.0", "B|3.0"}));
  EXPECT_EQ(one("SELECT stock_base FROM products"), "3.0");
  EXPECT_TRUE(stock_matches_layers());
  // Only B still holds stock, 3 at 1200, so the same request is now priced at 3600.
  EXPECT_EQ(estimate(*this, "12"), R"({"total_cost":3600.0})");

  auto reverted = del("/stock-usages/" + id);
  EXPECT_EQ(reverted.status, 200);
  EXPECT_EQ(reverted.body, R"({"success":true})");
  // A revert deletes the usage with its expense, movement and cost rows and refills the layers,
  // leaving the database equal to the first snapshot, with no reversal entries.
  EXPECT_EQ(all_rows(), before);
  EXPECT_EQ(estimate(*this, "12"), R"({"total_cost":12400.0})");
  auto again = del("/stock-usages/" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "Pemakaian barang tidak ditemukan");
}

TEST_F(Usage, EditCountsTheOldUsageAsAvailable) {
  // Without a unit row the texts fall back to "pcs", as the expense note below shows.
  two_layers(*this, std::nullopt);
  std::string first = create("/stock-usages", body("P1", "15", "2024-05-10"));
  ASSERT_EQ(one("SELECT stock_base FROM products"), "0.0");

  // The stock figure is 0 at this point, so this edit can succeed only if the 15 of the old usage
  // are counted as available.
  auto res = put("/stock-usages/" + first, body("", "15", "2024-05-11", "ulang"));
  ASSERT_EQ(res.status, 200) << res.body;
  std::string second = member(res.json(), "id").as_string();
  // An edit replaces the usage under a new id. The old id stops working, which the last case of
  // the table below relies on.
  EXPECT_NE(second, first);
  EXPECT_EQ(res.body, R"({"id":")" + second + R"(","qty_base":15.0,"total_cost":16000.0})");
  EXPECT_EQ(rows("SELECT id, expense_date, note FROM stock_usages"),
            (Rows{second + "|2024-05-11|ulang"}));
  EXPECT_EQ(rows("SELECT expense_date, note FROM expenses"),
            (Rows{"2024-05-11|Pemakaian: Gula (15.0000 pcs) \u2014 ulang"}));
  EXPECT_EQ(rows("SELECT reference_id FROM stock_movements"), (Rows{second}));
  EXPECT_TRUE(stock_matches_layers());

  auto before = all_rows();
  // The limit is still the 15 held by the usage being edited, although the product's own figure is
  // 0.
  auto more = put("/stock-usages/" + second, body("", "15.01", "2024-05-11"));
  EXPECT_EQ(more.status, 400);
  EXPECT_EQ(more.body, "Stok tidak cukup (tersedia 15.0000)");
  struct Case {
    std::string path;
    std::string json;
    int status;
    const char* text;
  };
  // The unknown id reaches 404 only when quantity and date are valid, which fixes the order of the
  // checks: quantity, date, then the usage itself.
  const Case cases[] = {
      {"/stock-usages/nope", body("", "0", "2024-05-11"), 400, "Jumlah harus lebih dari 0"},
      {"/stock-usages/nope", body("", "1", " "), 400, "Tanggal wajib diisi"},
      {"/stock-usages/nope", body("", "1", "kemarin"), 400, "Tanggal pengeluaran tidak valid"},
      {"/stock-usages/nope", body("", "1", "2024-05-11"), 404, "Pemakaian barang tidak ditemukan"},
      {"/stock-usages/" + first, body("", "1", "2024-05-11"), 404,
       "Pemakaian barang tidak ditemukan"},
  };
  for (const Case& c : cases) {
    expect_answer(put(c.path, c.json), c.status, c.text, c.path + " " + c.json);
  }
  EXPECT_EQ(all_rows(), before);
}

TEST_F(Usage, BookingRefusalsInTheirOrderLeaveNoTrace) {
  two_layers(*this);
  product("JASA", "Pijat", "NULL", "NULL", "jasa");
  // Asking for 12 passes the check against the figure 15 but finds 10 in the layers, hence the
  // shortfall of 2 reported below.
  product("SHORT", "Teh", "15", "10");  // the figure says more than the layers hold
  layer("S", "SHORT", 10, 10, kOld);
  product("FREE", "Contoh", "4", "0");  // layers that cost nothing
  layer("F", "FREE", 0, 4, kOld);

  const std::string decoder = "Failed to deserialize the JSON body into the target type: ";
  const std::vector<Expected> cases = {
      {"", body("P1", "1", "2024-05-10"), 401, "Missing token"},
      {"kasir", R"({"product_id":"P1","qty_base":"1","expense_date":"2024-05-10"})", 422, decoder},
      {"kasir", R"({"product_id":"P1","qty_base":1})", 422, decoder},
      {"kasir", body("P1", "1", "2024-05-10"), 403, "Akses ditolak"},
      {"manager", body("P1", "0", "2024-05-10"), 400, "Jumlah harus lebih dari 0"},
      {"manager", body("nope", "-1", ""), 400, "Jumlah harus lebih dari 0"},
      {"manager", body("nope", "1", " \u3000"), 400, "Tanggal wajib diisi"},
      {"manager", body("nope", "1", "kemarin"), 400, "Tanggal pengeluaran tidak valid"},
      {"manager", body("P1", "1", "2024-02-30"), 400, "Tanggal pengeluaran tidak valid"},
      {"manager", body("P1", "1", "2024-05-10 08:00"), 400, "Tanggal pengeluaran tidak valid"},
      {"manager", body("nope", "1", "2024-05-10"), 404, "Produk tidak ditemukan"},
      {"manager", body("JASA", "1", "2024-05-10"), 400,
       "Pemakaian barang hanya untuk produk barang"},
      {"manager", body("P1", "15.01", "2024-05-10"), 400, "Stok tidak cukup (tersedia 15.0000)"},
      {"manager", body("SHORT", "12", "2024-05-10"), 400,
       "Stok layer tidak cukup untuk pemakaian (kurang 2.0000)"},
      {"manager", body("FREE", "1", "2024-05-10"), 400,
       "Biaya HPP tidak dapat dihitung (stok layer kosong)"},
  };
  // One snapshot covers the whole table, so a trace left by any single refusal fails the
  // comparison at the end.
  auto before = all_rows();
  expect_answers("POST", "/stock-usages", cases);
  EXPECT_EQ(all_rows(), before);
}

TEST_F(Usage, CategoryMustBeActiveToBookButNotToRevert) {
  two_layers(*this);
  // Both usages must be booked before the category is switched off: one is then edited, the other
  // deleted.
  std::string kept = create("/stock-usages", body("P1", "2", "2024-05-10"));
  std::string removed = create("/stock-usages", body("P1", "3", "2024-05-10"));
  sql("UPDATE expense_categories SET is_active = 0 WHERE name = 'Pemakaian Barang'");

  auto before = all_rows();
  // The explicit std::string gives both tuples the same type, which the braced list in the loop
  // needs.
  for (const auto& [method, path, json] :
       {std::tuple{"POST", std::string("/stock-usages"), body("P1", "1", "2024-05-10")},
        std::tuple{"PUT", "/stock-usages/" + kept, body("", "1", "2024-05-10")}}) {
    auto res = send(method, path, json, "manager");
    EXPECT_EQ(res.status, 400) << method;
    EXPECT_EQ(res.body, "Kategori 'Pemakaian Barang' belum tersedia");
  }
  // The refused edit must also keep the old usage, not take it back and then stop.
  EXPECT_EQ(all_rows(), before);
  EXPECT_EQ(del("/stock-usages/" + removed).status, 200);
  EXPECT_TRUE(stock_matches_layers());

  sql("UPDATE expense_categories SET is_active = 1 WHERE name = 'Pemakaian Barang'");
  // create fails the test unless the reply is 200, so this line checks that booking works again.
  create("/stock-usages", body("P1", "1", "2024-05-10"));
}

TEST_F(Usage, EstimateAnswersAndRefusals) {
  two_layers(*this);
  product("JASA", "Pijat", "NULL", "NULL", "jasa");
  const std::string decoder = "Failed to deserialize query string";
  // An unknown product and a service both cost 0 rather than being refused, and an unknown key
  // such as x is ignored. The kasir gets 400 for a missing quantity but 403 for a quantity of 0,
  // so decoding comes before the permission and the range check after it.
  const std::vector<Expected> cases = {
      {"manager", "product_id=JASA&qty_base=3", 200, R"({"total_cost":0.0})"},
      {"manager", "product_id=nope&qty_base=3", 200, R"({"total_cost":0.0})"},
      {"manager", "product_id=P1&qty_base=0.5&x=1", 200, R"({"total_cost":500.0})"},
      {"manager", "product_id=P1&qty_base=0", 400, "Jumlah harus lebih dari 0"},
      {"manager", "product_id=P1&qty_base=-1", 400, "Jumlah harus lebih dari 0"},
      {"kasir", "product_id=P1&qty_base=0", 403, "Akses ditolak"},
      {"kasir", "product_id=P1", 400, decoder},
      {"", "product_id=P1&qty_base=abc", 401, "Missing token"},
      {"manager", "product_id=P1&qty_base=abc", 400, decoder},
      {"manager", "product_id=P1&product_id=P1&qty_base=1", 400, decoder},
  };
  expect_answers("GET", "/stock-usages/estimate", cases);
}

TEST_F(Usage, ParallelDeletesMoveStockOnce) {
  two_layers(*this);
  std::string id = create("/stock-usages", body("P1", "12", "2024-05-10"));
  // The booking leaves 3 in stock and one revert brings back 15; a second one would give 27 and
  // overfill the layers.
  one_succeeded(in_parallel(6, [&] { return del("/stock-usages/" + id); }), 404,
                "Pemakaian barang tidak ditemukan");
  EXPECT_EQ(one("SELECT stock_base FROM products"), "15.0");
  EXPECT_EQ(rows("SELECT id, qty_remaining FROM inventory_layers ORDER BY id"),
            (Rows{"A|10.0", "B|5.0"}));
  EXPECT_TRUE(stock_matches_layers());
}

// The figure read before the transaction can be stale: each booking tests it again inside, so
// the figure is never cut at 0 and a revert restores exactly what was there.
TEST_F(Usage, ParallelBookingsTestTheFigureInsideTheirTransaction) {
  product("P1", "Gula", "10", "100");
  // The layers hold 60 in total while the figure is 10, so a second booking would find enough
  // layers and can be stopped only by the check of the figure.
  for (int i = 0; i < 6; ++i) layer("L" + std::to_string(i), "P1", 100, 10, kOld);
  auto done = one_succeeded(
      in_parallel(6, [&] { return post("/stock-usages", body("P1", "10", "2024-05-10")); }), 400,
      "Stok tidak cukup (tersedia 0.0000)");
  // The body is parsed only after a success, so a run without one ends at the assertion below.
  std::string booked = done.status == 200 ? member(done.json(), "id").as_string() : "";
  ASSERT_FALSE(booked.empty());
  EXPECT_EQ(one("SELECT stock_base FROM products"), "0.0");
  EXPECT_EQ(del("/stock-usages/" + booked).status, 200);
  EXPECT_EQ(one("SELECT stock_base FROM products"), "10.0");
}

TEST_F(Usage, RevertRestoresTheFullQuantityFromANullFigure) {
  product("P1", "Gula", "5", "40");
  layer("A", "P1", 10, 5, kOld);
  // Within 1e-6 of the figure: the layers miss 5e-7, which goes unrecorded.
  std::string id = create("/stock-usages", body("P1", "5.0000005", "2024-05-10"));
  // The figure ends at 0 instead of -0.0000005.
  EXPECT_EQ(one("SELECT stock_base FROM products"), "0.0");
  EXPECT_EQ(one("SELECT SUM(qty_base) FROM stock_usage_costs"), "5.0");
  // The revert must treat a NULL figure as 0 and add the booked 5.0000005, not the 5.0 recorded in
  // the cost rows.
  sql("UPDATE products SET stock_base = NULL WHERE id = 'P1'");
  EXPECT_EQ(del("/stock-usages/" + id).status, 200);
  EXPECT_EQ(one("SELECT stock_base FROM products"), "5.0000005");
  // The figure and the layers now differ by 5e-7, so this passes only because the comparison
  // allows a small tolerance.
  EXPECT_TRUE(stock_matches_layers());
}

}  // namespace
}  // namespace stocktest
