// The debt lists a page at a time: the status filters, the search, the sums over every
// matching debt, newest first, and the whole lists of the older callers beside them.
#include "core/util/dates.hpp"
#include "fixture.hpp"

namespace dbtest {
namespace {

using kv::json::dump;
using kvtest::num;

using DebtPages = DebtTest;

std::vector<std::string> ids(const kv::json::Value& list) {
  std::vector<std::string> out;
  for (const auto& row : list.as_array()) out.push_back(kvtest::str(row, "id"));
  return out;
}

struct PageCase {
  std::string query;
  std::vector<std::string> ids;
  std::int64_t total;
  double amount, paid, remaining;
};

// Every case's page, total and sums, and the page's place and size as the reply states them.
void expect_pages(DebtTest& t, const std::string& path, const std::vector<PageCase>& cases) {
  for (const auto& c : cases) {
    auto reply = t.ok_get(path + c.query);
    EXPECT_EQ(ids(*reply.find("items")), c.ids) << c.query;
    EXPECT_EQ(num(reply, "total"), static_cast<double>(c.total)) << c.query;
    const auto& sums = *reply.find("summary");
    EXPECT_EQ(dump(sums), dump(kv::json::Value(kv::json::Object{
                              {"amount", c.amount}, {"paid", c.paid}, {"remaining", c.remaining}})))
        << c.query;
  }
}

TEST_F(DebtPages, ReceivablesByStatusAndSearchNewestFirst) {
  const std::string today = kv::local_today();
  auto late = credit_sale(1000);
  auto due_today = credit_sale(1000, 400);
  auto settled = credit_sale(1000, 1000);
  auto sari = credit_sale(1000, 0, "\"2099-12-31\"", customer("SARI_JAYA"));
  ok_put("/receivables/" + late.debt_id, R"({"due_date":"2000-01-02"})");
  ok_put("/receivables/" + due_today.debt_id, R"({"due_date":")" + today + "\"}");
  ok_put("/receivables/" + settled.debt_id, R"({"due_date":"2000-01-01"})");
  // An older version left this one paid past its amount: it owes nothing, not less.
  db().exec("UPDATE receivables SET paid_amount = 1200 WHERE id = '" + settled.debt_id + "'");
  // All four may share one second: the later one comes first.
  const std::vector<std::string> newest = {sari.debt_id, settled.debt_id, due_today.debt_id,
                                           late.debt_id};
  expect_pages(
      *this, "/receivables",
      {
          {"?page=1&limit=25", newest, 4, 4000, 1600, 2600},
          {"?page=2&limit=3", {late.debt_id}, 4, 4000, 1600, 2600},
          {"?page=9", {}, 4, 4000, 1600, 2600},
          {"?status=", newest, 4, 4000, 1600, 2600},
          {"?status=unpaid", {sari.debt_id, due_today.debt_id, late.debt_id}, 3, 3000, 400, 2600},
          {"?status=paid&page=1", {settled.debt_id}, 1, 1000, 1200, 0},
          {"?status=overdue&limit=5", {late.debt_id}, 1, 1000, 0, 1000},
          {"?status=unpaid&search=+sari_", {sari.debt_id}, 1, 1000, 0, 1000},
          {"?status=paid&search=sari", {}, 0, 0, 0, 0},
      });

  // A page's rows are the whole list's rows.
  auto whole = ok_get("/receivables");
  ASSERT_TRUE(whole.is_array());
  auto page = ok_get("/receivables?limit=2");
  EXPECT_EQ(num(page, "limit"), 2);
  EXPECT_EQ(num(page, "page"), 1);
  for (const auto& row : page.find("items")->as_array()) {
    for (const auto& same : whole.as_array()) {
      if (kvtest::str(same, "id") == kvtest::str(row, "id")) {
        EXPECT_EQ(dump(row), dump(same));
      }
    }
  }
  auto refused = server().get("/receivables?status=lunas&page=1", owner());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Status tidak valid");
  EXPECT_EQ(server().get("/receivables?page=x", owner()).status, 400);
  EXPECT_EQ(server().get("/receivables?page=1", token("pembelian")).status, 403);

  // A debt whose customer row is gone still counts, and is listed without a name.
  db().exec("PRAGMA foreign_keys = OFF; DELETE FROM customers WHERE name = 'SARI_JAYA'");
  auto orphan = ok_get("/receivables?limit=1");
  EXPECT_EQ(num(orphan, "total"), 4);
  EXPECT_EQ(dump(*orphan.find("items")->as_array()[0].find("customer_name")), "null");
}

TEST_F(DebtPages, PayablesKeepTheirStoredStatusInBothFormsWithOverdueOfItsOwn) {
  auto late = credit_purchase(500, 100, "\"2020-01-01\"");
  auto settled = credit_purchase(300, 300, "\"2020-01-01\"");
  auto soon = credit_purchase(700, 0, "\"2099-01-01\"", supplier("TOKO_ABADI"));
  expect_pages(*this, "/payables",
               {
                   {"?page=1", {soon.debt_id, settled.debt_id, late.debt_id}, 3, 1500, 400, 1100},
                   {"?status=overdue", {late.debt_id}, 1, 500, 100, 400},
                   {"?status=unpaid&search=abadi", {soon.debt_id}, 1, 700, 0, 700},
                   {"?status=paid", {settled.debt_id}, 1, 300, 300, 0},
               });
  // A row reads the same in the page and in the whole list: the stored word, and whether it is
  // owed past its due date, which the filter keeps.
  auto page = ok_get("/payables?page=1");
  auto whole = ok_get("/payables");
  ASSERT_EQ(whole.as_array().size(), 3u);
  for (const auto& row : page.find("items")->as_array()) {
    const std::string id = kvtest::str(row, "id");
    EXPECT_EQ(kvtest::str(row, "status"), id == late.debt_id      ? "partial"
                                          : id == settled.debt_id ? "paid"
                                                                  : "unpaid");
    EXPECT_EQ(*row.find("overdue"), kv::json::Value(id == late.debt_id));
    for (const auto& same : whole.as_array()) {
      if (kvtest::str(same, "id") == id) {
        EXPECT_EQ(dump(row), dump(same));
      }
    }
  }
  const auto& overdue = ok_get("/payables?status=overdue");
  EXPECT_EQ(kvtest::str(overdue.find("items")->as_array()[0], "status"), "partial");
}

}  // namespace
}  // namespace dbtest
