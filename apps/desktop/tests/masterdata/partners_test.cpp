// Customers and suppliers through the real server: shapes and defaults, full overwrites,
// the customer search and the delete guards.
#include "fixture.hpp"

namespace mdtest {
namespace {

using kv::json::dump;

using Customers = MasterData;
using Suppliers = MasterData;

// Follows two customers through create and overwrite: one with the name alone, to show the
// defaults, and one with every field set.
TEST_F(Customers, DefaultsFullOverwriteAndExactShapes) {
  std::string bare = create("/customers", R"({"name":"Budi"})");
  // A limit left out becomes 0.0, while phone and address become null.
  EXPECT_EQ(dump(find_in_list("/customers", bare)), R"({"address":null,"credit_limit":0.0,"id":")" +
                                                        bare + R"(","name":"Budi","phone":null})");

  std::string full = create(
      "/customers",
      R"({"name":" Sari ","phone":"0812","address":"","credit_limit":1500000,"extra":{"a":1}})");
  // The spaces around the name are kept, an empty address stays an empty string and does not turn
  // into null, and the whole number 1500000 comes back as 1500000.0. The unknown member extra is
  // dropped.
  EXPECT_EQ(dump(find_in_list("/customers", full)),
            R"({"address":"","credit_limit":1500000.0,"id":")" + full +
                R"(","name":" Sari ","phone":"0812"})");

  // The positional form and a negative limit are taken as sent.
  auto put = server().put("/customers/" + bare, R"(["Budi S", "021", null, -2.5])", owner());
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, R"({"success":true})");
  // The array is read in the order name, phone, address, credit_limit: 021 lands in phone, the
  // null in address and -2.5 in the limit.
  EXPECT_EQ(dump(find_in_list("/customers", bare)),
            R"({"address":null,"credit_limit":-2.5,"id":")" + bare +
                R"(","name":"Budi S","phone":"021"})");

  // Every field is overwritten: what is left out is cleared.
  EXPECT_EQ(server().put("/customers/" + full, R"({"name":"Sari"})", owner()).status, 200);
  EXPECT_EQ(dump(find_in_list("/customers", full)), R"({"address":null,"credit_limit":0.0,"id":")" +
                                                        full + R"(","name":"Sari","phone":null})");

  std::int64_t before = count("SELECT COUNT(*) FROM customers");
  // An unknown id is no error here, unlike for categories: the answer is success, and the count
  // below shows that no row was made for it.
  auto unknown = server().put("/customers/tidak-ada", R"({"name":"X"})", owner());
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, R"({"success":true})");
  // The first body lacks the name, the only field a customer must have; the second sends the limit
  // as text, which is not converted.
  for (const char* body : {R"({"phone":"1"})", R"({"name":"X","credit_limit":"100"})"}) {
    auto refused = server().post("/customers", body, owner());
    EXPECT_EQ(refused.status, 422) << body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), before);
}

// The expected lists follow the bytes of the names: B, O and Z come before the lower-case a, so
// ani is last although it would lead an alphabetical list.
TEST_F(Customers, SearchOnNameOrPhoneInByteOrder) {
  std::string budi = create("/customers", R"({"name":"Budi Santoso","phone":"0812-555"})");
  std::string obrien = create("/customers", R"({"name":"O'Brien"})");
  std::string zaki = create("/customers", R"({"name":"Zaki","phone":"0899-555"})");
  std::string ani = create("/customers", R"({"name":"ani"})");
  struct Case {
    std::string query;
    std::vector<std::string> ids;  // in list order
  };
  // The search ignores case and looks at name and phone. It is used as a pattern: no row contains
  // an underscore, yet _ finds all four, and %25-5 decodes to %-5, which finds 0812-555 and
  // 0899-555. A plus decodes to a space and %27 to a quote, which must not break the query. The
  // last case shows that the other parameters are accepted beside a search that finds nothing.
  const Case cases[] = {
      {"", {budi, obrien, zaki, ani}},
      {"?search=", {budi, obrien, zaki, ani}},
      {"?search=BUDI", {budi}},
      {"?search=555", {budi, zaki}},
      {"?search=o%27b", {obrien}},
      {"?search=_", {budi, obrien, zaki, ani}},
      {"?search=budi+s", {budi}},
      {"?search=%25-5", {budi, zaki}},
      {"?search=x&page=2&limit=5&category_id=&barcode=&product_type=jasa", {}},
  };
  for (const auto& c : cases) {
    auto res = server().get("/customers" + c.query, owner());
    ASSERT_EQ(res.status, 200) << c.query << " " << res.body;
    // The whole list is compared, so an extra row, a missing one or a wrong order fails.
    EXPECT_EQ(column(res), c.ids) << c.query;
  }
}

// Refused are text, an empty value and a fraction where a whole number belongs, a parameter given
// twice, and a number of twenty digits that is too large for 64 bits.
TEST_F(Customers, QueryStringIsDecodedBeforeUse) {
  for (const char* query :
       {"?page=abc", "?page=", "?limit=1.5", "?search=a&search=b", "?page=99999999999999999999"}) {
    auto res = server().get(std::string("/customers") + query, owner());
    EXPECT_EQ(res.status, 400) << query;
    EXPECT_EQ(res.body.rfind("Failed to deserialize query string: ", 0), 0u) << res.body;
  }
  // Signs are fine: -3 is taken as it is, and %2B7 decodes to +7. A bare plus would have meant a
  // space.
  EXPECT_EQ(server().get("/customers?page=-3&limit=%2B7", owner()).status, 200);
}

// Three tables can hold a customer, and the rows are written directly so that each reference can
// be put in place and taken away by itself.
TEST_F(Customers, DeleteRefusedWhileASaleParkedSaleOrReceivableNamesIt) {
  std::string parked = create("/customers", R"({"name":"Parkir"})");
  std::string sold = create("/customers", R"({"name":"Kredit"})");
  std::string unused = create("/customers", R"({"name":"Baru"})");
  // The first customer is held by a parked sale alone, the second by a sale and its receivable.
  // The user ids fill the columns that name who made the row.
  sql("INSERT INTO pending_sales (id, customer_id, parked_by) VALUES ('ps-1', '" + parked + "', '" +
      user_id("kasir") + "')");
  sql("INSERT INTO sales (id, invoice_no, customer_id, payment_method, created_by) VALUES "
      "('s-1', 'JL-1', '" +
      sold + "', 'kredit', '" + user_id("kasir") + "')");
  sql("INSERT INTO receivables (id, sale_id, customer_id, amount, due_date) VALUES "
      "('r-1', 's-1', '" +
      sold + "', 1000, '2030-01-01')");

  for (const std::string& used : {parked, sold}) {
    auto res = server().del("/customers/" + used, owner());
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "Pelanggan sudah dipakai dalam transaksi");
  }
  // Only the receivable names it now: still refused.
  sql("UPDATE sales SET customer_id = NULL WHERE id = 's-1'");
  EXPECT_EQ(server().del("/customers/" + sold, owner()).status, 400);

  // Once the parked sale is gone nothing names this customer, so the same delete that was refused
  // above now succeeds.
  sql("DELETE FROM pending_sales WHERE id = 'ps-1'");
  auto deleted = server().del("/customers/" + parked, owner());
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true})");
  EXPECT_EQ(server().del("/customers/" + unused, owner()).status, 200);
  EXPECT_TRUE(find_in_list("/customers", unused).is_null());

  // A second delete answers 404 here, while a category that is already gone answers success.
  auto missing = server().del("/customers/" + unused, owner());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Pelanggan tidak ditemukan");
}

// Terms left out become 30 days. A zero is a value of its own and must not be replaced by that
// default, and a negative number is stored as sent.
TEST_F(Suppliers, WholeNumberTermsDefaultsAndOverwrite) {
  std::string bare = create("/suppliers", R"({"name":"PT Sumber"})");
  EXPECT_EQ(dump(find_in_list("/suppliers", bare)),
            R"({"address":null,"id":")" + bare +
                R"(","name":"PT Sumber","payment_terms_days":30,"phone":null})");
  std::string zero = create("/suppliers", R"({"name":"Tunai","payment_terms_days":0})");
  std::string minus = create(
      "/suppliers", R"({"name":"Aneh","payment_terms_days":-5,"phone":"","address":"Jl. A"})");
  EXPECT_EQ(dump(find_in_list("/suppliers", zero)),
            R"({"address":null,"id":")" + zero +
                R"(","name":"Tunai","payment_terms_days":0,"phone":null})");
  EXPECT_EQ(dump(find_in_list("/suppliers", minus)),
            R"({"address":"Jl. A","id":")" + minus +
                R"(","name":"Aneh","payment_terms_days":-5,"phone":""})");

  std::int64_t before = count("SELECT COUNT(*) FROM suppliers");
  // Only a plain whole number is taken: 30.0 and 3e1 are refused although their value is whole,
  // and so is 30 in quotes. The last one is 2^63, one more than a signed 64-bit number can hold.
  for (const char* terms : {"30.0", "14.5", "3e1", "\"30\"", "9223372036854775808"}) {
    auto res = server().post(
        "/suppliers", std::string(R"({"name":"X","payment_terms_days":)") + terms + "}", owner());
    EXPECT_EQ(res.status, 422) << terms << " -> " << res.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), before);

  EXPECT_EQ(server().put("/suppliers/" + minus, R"({"name":"Aneh"})", owner()).body,
            R"({"success":true})");
  // The terms left out of the PUT go back to 30 and do not stay at -5; phone and address are
  // cleared to null in the same way.
  EXPECT_EQ(dump(find_in_list("/suppliers", minus)),
            R"({"address":null,"id":")" + minus +
                R"(","name":"Aneh","payment_terms_days":30,"phone":null})");
  // As with customers, an unknown id answers success and adds no row, so the count taken earlier
  // still holds for the list below.
  EXPECT_EQ(server().put("/suppliers/tidak-ada", R"({"name":"X"})", owner()).status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), before);

  // The list reads no query string: nothing narrows it and nothing is refused.
  auto all = server().get("/suppliers?search=zzz&page=abc&page=1", owner());
  EXPECT_EQ(all.status, 200);
  // No supplier here contains zzz, so a search that was applied would have shortened the list.
  EXPECT_EQ(column(all).size(), static_cast<std::size_t>(before));
}

// One supplier is named by a purchase and the other by nothing, so the two deletes differ only in
// that reference.
TEST_F(Suppliers, DeleteRefusedWhileAPurchaseOrPayableNamesIt) {
  std::string used = create("/suppliers", R"({"name":"Grosir"})");
  std::string unused = create("/suppliers", R"({"name":"Baru"})");
  sql("INSERT INTO purchases (id, invoice_no, supplier_id, payment_method, created_by) VALUES "
      "('b-1', 'BL-1', '" +
      used + "', 'tunai', '" + user_id("pembelian") + "')");

  auto refused = server().del("/suppliers/" + used, owner());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Supplier sudah dipakai dalam transaksi");
  // The refusal must come before anything is removed: the supplier is still listed.
  EXPECT_FALSE(find_in_list("/suppliers", used).is_null());

  auto deleted = server().del("/suppliers/" + unused, owner());
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true})");
  auto missing = server().del("/suppliers/" + unused, owner());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Supplier tidak ditemukan");
}

}  // namespace
}  // namespace mdtest
