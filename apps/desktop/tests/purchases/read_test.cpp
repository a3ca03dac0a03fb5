// The purchase detail and the purchase list: exact shapes, line order, search and paging.
#include "fixture.hpp"

namespace putest {
namespace {

using kv::json::dump;
using kvtest::num;
using kvtest::str;

using PurchaseRead = PurchaseTest;

// Names come out in the object's iteration order, so comparing with a literal list catches a
// missing or extra key as well as a changed order; the expected lists are written alphabetically.
std::vector<std::string> keys(const kv::json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.as_object()) out.push_back(key);
  return out;
}

TEST_F(PurchaseRead, DetailHasItsElevenKeysAndLinesByName) {
  // Mie is bought first, yet Gula is expected at index 0 below, so the answer can't simply follow
  // the order of the request. The empty unit id stands for the product's first unit, here kg.
  std::string id = buy({{mie.id, mie.unit_ids[1], 2, 60}, {gula.id, "", 3, 12500}});
  auto detail = ok_get("/purchases/" + id);
  EXPECT_EQ(keys(detail),
            (std::vector<std::string>{"created_at", "id", "invoice_no", "items", "paid_amount",
                                      "payment_method", "payment_status", "subtotal", "supplier_id",
                                      "supplier_name", "total"}));
  EXPECT_EQ(str(detail, "supplier_name"), "Sumber Jaya");
  EXPECT_EQ(str(detail, "created_at"), text("SELECT created_at FROM purchases"));
  const auto& items = detail.find("items")->as_array();
  ASSERT_EQ(items.size(), 2u);
  std::string gula_line =
      text("SELECT id FROM purchase_items WHERE product_id = '" + gula.id + "'");
  // The subtotal is 3 x 12500 = 37500, and qty_base equals qty because the line is in kg.
  // Comparing the dumped text also pins key order and the "3.0" form of whole numbers.
  EXPECT_EQ(dump(items[0]), R"({"id":")" + gula_line + R"(","product_id":")" + gula.id +
                                R"(","product_name":"Gula","qty":3.0,"qty_base":3.0,)"
                                R"("subtotal":37500.0,"unit_cost":12500.0,"unit_id":")" +
                                gula.unit_ids[0] + R"(","unit_name":"kg"})");
  EXPECT_EQ(str(items[1], "unit_name"), "dus");

  // A purchase without lines still answers; a missing supplier row hides it.
  db().exec("DELETE FROM purchase_items");
  EXPECT_EQ(dump(*ok_get("/purchases/" + id).find("items")), "[]");
  // With foreign key enforcement off, the delete can leave the purchase pointing at a supplier
  // that is gone.
  db().exec("PRAGMA foreign_keys = OFF; DELETE FROM suppliers WHERE id = '" + supplier_id + "'");
  for (std::string path : {std::string("/purchases/tidak-ada"), "/purchases/" + id}) {
    auto res = server().get(path, owner());
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "Pembelian tidak ditemukan");
  }
  // The purchase row is still in the table, but the list's total leaves it out just as the detail
  // does.
  EXPECT_EQ(num(ok_get("/purchases"), "total"), 0);
  // An unknown id gives this role 403 rather than 404, so permission is decided before the lookup.
  EXPECT_EQ(server().get("/purchases/tidak-ada", token("kasir")).status, 403);
}

TEST_F(PurchaseRead, ListSearchesNumberAndSupplierAndPages) {
  std::string other = supplier("TOKO_ABADI");
  std::string a = buy({{gula.id, "", 1, 100}});
  std::string b = buy({{gula.id, "", 2, 100}}, "kredit", 0);
  std::string c =
      ok_post("/purchases", purchase_body(other, {{mie.id, "", 3, 100}})).find("id")->as_string();
  // Distinct times and numbers, so the order and the number search are known.
  db().exec(
      "UPDATE purchases SET created_at = '2024-03-0' || rowid || ' 10:00:00', "
      "invoice_no = 'BL-2024030' || rowid || '100000'");

  auto all = ok_get("/purchases");
  EXPECT_EQ(keys(all), (std::vector<std::string>{"items", "limit", "page", "total"}));
  EXPECT_EQ(dump(all.find("items")->as_array()[0]),
            R"({"created_at":"2024-03-03 10:00:00","id":")" + c +
                R"(","invoice_no":"BL-20240303100000","payment_method":"tunai",)"
                R"("payment_status":"paid","supplier_name":"TOKO_ABADI","total":300.0})");
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    std::int64_t total, page, limit;
  };
  // Blanks around a search are trimmed and case is ignored. A lone % finds all three although no
  // number or supplier name holds one. Page is raised to at least 1 and limit is kept within 1 to
  // 100, while a page past the end keeps its number and the full total. The largest 64-bit page
  // must answer an empty list although (page - 1) x 25 no longer fits in 64 bits.
  const Case cases[] = {
      {"", {c, b, a}, 3, 1, 25},
      {"?search=", {c, b, a}, 3, 1, 25},
      {"?search=+%09", {c, b, a}, 3, 1, 25},
      {"?search=0302", {b}, 1, 1, 25},
      {"?search=+sumber+jaya+", {b, a}, 2, 1, 25},
      {"?search=toko_", {c}, 1, 1, 25},
      {"?search=o_a", {c}, 1, 1, 25},
      {"?search=%25", {c, b, a}, 3, 1, 25},
      {"?search=BL-2024&page=2&limit=2", {a}, 3, 2, 2},
      {"?page=0&limit=0", {c}, 3, 1, 1},
      {"?page=-4&limit=1000", {c, b, a}, 3, 1, 100},
      {"?page=9&limit=1&urutan=baru", {}, 3, 9, 1},
      {"?page=9223372036854775807", {}, 3, 9223372036854775807, 25},
  };
  for (const auto& t : cases) {
    auto reply = ok_get("/purchases" + t.query);
    std::vector<std::string> ids;
    for (const auto& item : reply.find("items")->as_array()) ids.push_back(str(item, "id"));
    EXPECT_EQ(ids, t.ids) << t.query;
    EXPECT_EQ(num(reply, "total"), t.total) << t.query;
    EXPECT_EQ(reply.find("page")->as_int(), t.page) << t.query;
    EXPECT_EQ(reply.find("limit")->as_int(), t.limit) << t.query;
  }
  // A value that is no integer and a repeated field are refused, unlike out-of-range numbers,
  // which are clamped.
  for (const char* bad : {"?page=x", "?limit=1.5", "?search=a&search=b"}) {
    EXPECT_EQ(server().get(std::string("/purchases") + bad, owner()).status, 400) << bad;
  }
  EXPECT_EQ(server().get("/purchases", token("kasir")).status, 403);
  EXPECT_EQ(server().get("/purchases", token("pembelian")).status, 200);
}

}  // namespace
}  // namespace putest
