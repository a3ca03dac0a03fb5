// Expense categories through the real server: names, order, the per-id routes, the in-use
// refusal and what the fixed categories mean to the stock documents.
#include "stock/fixture.hpp"

namespace stocktest {
namespace {

using kv::json::dump;
using Names = std::vector<std::string>;
using ExpenseCategories = Shop;

// The value is a JSON string in every case. Bodies of another shape, such as the array form or a
// number as the name, are written out by hand in the tests.
std::string name_body(const std::string& name) {
  return R"({"name":)" + quoted(name) + "}";
}

// Keeps the server's order and its repeats, so that comparing the result checks the sorting as
// well as the content. A wrong status is only recorded and reading goes on, as an ASSERT cannot be
// used in a function that returns a value.
Names names(const Shop& shop) {
  auto res = shop.get("/expense-categories");
  EXPECT_EQ(res.status, 200) << res.body;
  Names out;
  auto list = res.json();
  for (const auto& row : list.as_array()) out.push_back(member(row, "name").as_string());
  return out;
}

// Asks for the list anew on each call, so it sees the change made just before. An id that is not
// listed is recorded as a failure and a default value is returned, because ADD_FAILURE does not
// end the function.
kv::json::Value row_of(const Shop& shop, const std::string& id) {
  auto list = shop.get("/expense-categories").json();
  for (const auto& row : list.as_array()) {
    if (member(row, "id").as_string() == id) return row;
  }
  ADD_FAILURE() << "category " << id << " not listed";
  return {};
}

TEST_F(ExpenseCategories, NamesAreTrimmedMayRepeatAndListInByteOrder) {
  // Trimmed, this name equals the next one. Both are accepted, and the id is kept to tell the two
  // rows apart later.
  std::string sewa = create("/expense-categories", name_body("  Sewa  "));
  create("/expense-categories", name_body("Sewa"));
  std::string zebra = create("/expense-categories", name_body("Zebra"));
  create("/expense-categories", R"(["apel"])");  // the array form
  // The leading character is a no-break space, so trimming has to go beyond ASCII blanks. The
  // spaces inside the name stay.
  create("/expense-categories", name_body("\u00A0Listrik & Air\t"));
  EXPECT_EQ(post("/expense-categories/" + zebra + "/deactivate", "").body, R"({"success":true})");

  // Seven names from five creations: the two fixed categories are there from the start. "apel"
  // comes last because a lowercase 'a' (0x61) sorts after 'Z' (0x5A), and the deactivated "Zebra"
  // is still listed.
  EXPECT_EQ(names(*this), (Names{"Listrik & Air", "Pemakaian Barang", "Selisih Persediaan", "Sewa",
                                 "Sewa", "Zebra", "apel"}));
  EXPECT_EQ(dump(row_of(*this, sewa)),
            R"({"expense_count":0,"id":")" + sewa + R"(","is_active":true,"name":"Sewa"})");
  EXPECT_EQ(dump(member(row_of(*this, zebra), "is_active")), "false");

  // Every expense counts, whatever its date or method.
  for (const char* date : {"2020-01-01", "2024-05-01"}) {
    create("/expenses",
           R"({"category_id":")" + sewa + R"(","amount":5,"expense_date":")" + date + R"("})");
  }
  // Two expenses four years apart give 2, and the other "Sewa" has no part in it because expenses
  // hold the category's id.
  EXPECT_EQ(dump(member(row_of(*this, sewa), "expense_count")), "2");

  auto renamed = put("/expense-categories/" + sewa, name_body(" Sewa Toko "));
  EXPECT_EQ(renamed.body, R"({"success":true})");
  EXPECT_EQ(member(row_of(*this, sewa), "name").as_string(), "Sewa Toko");
  EXPECT_EQ(put("/expense-categories/" + sewa, name_body("Zebra")).status, 200);  // a duplicate

  // Taken after the last accepted change, so that the comparison at the end shows that the refused
  // requests wrote nothing.
  auto before = all_rows();
  const std::string blank = "Nama kategori wajib diisi";
  expect_answers("POST", "/expense-categories",
                 {{"manager", name_body(""), 400, blank},
                  {"manager", name_body("  \t\n"), 400, blank},
                  {"manager", name_body("\u00A0\u3000\u2003"), 400, blank}});
  // The name is checked before the id is looked up.
  expect_answers("PUT", "/expense-categories/nope", {{"manager", name_body(" "), 400, blank}});
  EXPECT_EQ(all_rows(), before);
}

TEST_F(ExpenseCategories, PerIdRoutesAnswerNotFoundForAnUnknownId) {
  auto before = all_rows();
  const std::string missing = "Kategori tidak ditemukan";
  // The PUT carries a valid name, since a blank one would be answered 400 before the id is looked
  // up. The bodies are spelled std::string() because all tuples of the list must have one type.
  for (const auto& [method, path, body] :
       {std::tuple{"PUT", "/expense-categories/nope", name_body("Sewa")},
        std::tuple{"POST", "/expense-categories/nope/activate", std::string()},
        std::tuple{"POST", "/expense-categories/nope/deactivate", std::string()},
        std::tuple{"DELETE", "/expense-categories/nope", std::string()}}) {
    expect_answer(send(method, path, body, "manager"), 404, missing, std::string(method) + path);
  }
  EXPECT_EQ(all_rows(), before);
}

TEST_F(ExpenseCategories, AFixedCategoryHoldingAnExpenseIsKeptAndItsStateGatesStockDocuments) {
  product("P1", "Gula", "15", "1100");
  layer("A", "P1", 1000, 15, kOld);
  const std::string usage = R"({"product_id":"P1","qty_base":1,"expense_date":"2024-05-10"})";
  create("/stock-usages", usage);
  // Looked up while the name is still the fixed one. The id outlives the renaming below, so the
  // same routes can bring the category back.
  std::string fixed = category_id("Pemakaian Barang");

  auto refused = del("/expense-categories/" + fixed);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Kategori masih dipakai pengeluaran. Nonaktifkan saja.");
  EXPECT_EQ(dump(member(row_of(*this, fixed), "expense_count")), "1");

  // Deactivated or renamed, usage is refused until the category is back.
  const std::string unavailable = "Kategori 'Pemakaian Barang' belum tersedia";
  EXPECT_EQ(post("/expense-categories/" + fixed + "/deactivate", "").status, 200);
  expect_answer(post("/stock-usages", usage), 400, unavailable, "inactive");
  EXPECT_EQ(post("/expense-categories/" + fixed + "/activate", "").status, 200);
  create("/stock-usages", usage);
  // The id and the active state are unchanged here, so the refusal that follows shows that stock
  // usage depends on the category's name. Giving the exact name back is enough to lift it.
  EXPECT_EQ(put("/expense-categories/" + fixed, name_body("Pemakaian")).status, 200);
  expect_answer(post("/stock-usages", usage), 400, unavailable, "renamed");
  EXPECT_EQ(put("/expense-categories/" + fixed, name_body("Pemakaian Barang")).status, 200);
  create("/stock-usages", usage);

  // Unused, the other fixed category can go; minus corrections then wait for the next start.
  std::string difference = category_id("Selisih Persediaan");
  EXPECT_EQ(del("/expense-categories/" + difference).body, R"({"success":true})");
  // Three usages of 1 were accepted, which took the stock from 15 to 12. A count of 1 is therefore
  // a minus correction, the kind that needs the deleted category.
  expect_answer(post("/stock-adjustments", R"({"product_id":"P1","qty_after":1,"reason":"rusak"})"),
                400, "Kategori 'Selisih Persediaan' belum tersedia", "deleted");
  // The refused usages and the refused correction must not have moved stock or layers either.
  EXPECT_TRUE(stock_matches_layers());
}

TEST_F(ExpenseCategories, ReadersListAndOnlyWritersChange) {
  const std::string decoder = "Failed to deserialize the JSON body into the target type: ";
  // The order is token, then shape of the body, then role: a cashier with a malformed body gets
  // 422, and 403 only once the body can be decoded.
  expect_answers("POST", "/expense-categories",
                 {{"", name_body("Sewa"), 401, "Missing token"},
                  {"kasir", R"({"nama":"Sewa"})", 422, decoder},
                  {"kasir", R"({"name":5})", 422, decoder},
                  {"kasir", name_body("Sewa"), 403, "Akses ditolak"}});
  expect_answers("GET", "/expense-categories", {{"kasir", "", 403, "Akses ditolak"}});
  EXPECT_EQ(names(*this), (Names{"Pemakaian Barang", "Selisih Persediaan"}));
}

}  // namespace
}  // namespace stocktest
