// Payables: payments recorded and edited with the purchase following, the payment date forms,
// the list, the payments of one payable and the browse, and payments that race.
#include <algorithm>
#include <thread>

#include "core/util/dates.hpp"
#include "fixture.hpp"

namespace dbtest {
namespace {

using kv::json::dump;
using kvtest::num;
using kvtest::str;

using Payables = DebtTest;

// Follows one payable of 1000 through two payments, edits of both and an edit of the purchase.
// After most steps it reads the payable and the purchase, because both hold a paid total and a
// status that must move together.
TEST_F(Payables, PaidAndEditedWithThePurchaseFollowing) {
  auto debt = credit_purchase(1000, 0);
  std::string pay = "/payables/" + debt.debt_id + "/payments";
  auto first = ok_post(pay, payment_body(400, "\"2024-05-01\"", "\"giro\""));
  EXPECT_EQ(dump(first), R"({"paid_at":"2024-05-01","success":true})");
  EXPECT_EQ(payable(debt.debt_id), "1000.0|400.0|partial");
  EXPECT_EQ(purchase(debt.document_id), "400.0|partial");
  ok_post(pay, payment_body(600));
  EXPECT_EQ(payable(debt.debt_id), "1000.0|1000.0|paid");
  EXPECT_EQ(purchase(debt.document_id), "1000.0|paid");

  // Nothing more is owed: even a cent is refused, and nothing is written.
  auto over = server().post(pay, payment_body(0.01), owner());
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, "Jumlah melebihi hutang");
  EXPECT_EQ(number("SELECT COUNT(*) FROM payable_payments"), 2);

  // The first payment is found by its date; the second was sent without one and so carries the
  // current time.
  std::string first_id = text("SELECT id FROM payable_payments WHERE paid_at = '2024-05-01'");
  std::string edit = "/payable-payments/" + first_id;
  // An edit replaces the old amount instead of adding to it: 1000 paid, less 400, plus 100, leaves
  // 700.
  EXPECT_EQ(str(ok_put(edit, payment_body(100, "\"2024-05-02\"")), "paid_at"), "2024-05-02");
  EXPECT_EQ(payable(debt.debt_id), "1000.0|700.0|partial");
  EXPECT_EQ(purchase(debt.document_id), "700.0|partial");
  // No note clears the old one.
  EXPECT_EQ(
      text("SELECT COALESCE(note, 'NULL') FROM payable_payments WHERE id = '" + first_id + "'"),
      "NULL");
  // With the other payment of 600 this makes 1000.00005, which is 0.00005 over the amount. So
  // small an excess is accepted and counts as paid. The refusal test below sets the other bound,
  // where 0.0002 over is too much.
  ok_put(edit, payment_body(400.00005));
  EXPECT_EQ(text("SELECT status FROM payables"), "paid");
  EXPECT_EQ(text("SELECT payment_status FROM purchases"), "paid");
  // 401 and 600 make 1001, a whole unit over, so the edit is refused and the earlier 400.00005
  // must still be stored.
  auto too_much = server().put(edit, payment_body(401), owner());
  EXPECT_EQ(too_much.status, 400);
  EXPECT_EQ(too_much.body, "Jumlah melebihi hutang");
  EXPECT_EQ(text("SELECT amount FROM payable_payments WHERE id = '" + first_id + "'"), "400.00005");

  // Both payments edited down to nothing owed but a sliver: unpaid.
  ok_put(edit, payment_body(0.00001));
  // Only two payments exist here, so the one that is not the first is the second. Together they
  // now come to 0.00003, which is too little to count as partial.
  std::string second_id = text("SELECT id FROM payable_payments WHERE id != '" + first_id + "'");
  ok_put("/payable-payments/" + second_id, payment_body(0.00002));
  EXPECT_EQ(text("SELECT status FROM payables"), "unpaid");
  EXPECT_EQ(text("SELECT payment_status FROM purchases"), "unpaid");

  // A purchase edit keeps the paid total the payments made.
  ok_put(edit, payment_body(250));
  ok_put("/purchases/" + debt.document_id, R"({"items":[{"product_id":")" + goods.id +
                                               R"(","unit_id":"","qty":1,"unit_cost":300}]})");
  // The new cost of 300 becomes the amount owed, while the paid total stays the sum of the
  // payments, 250 plus 0.00002.
  EXPECT_EQ(payable(debt.debt_id), "300.0|250.00002|partial");
  EXPECT_EQ(purchase(debt.document_id), "250.00002|partial");
}

// Several cases break two rules at once, so the expected message shows which check runs first.
// Putting a check earlier or later in the server changes these answers even if each rule still
// holds.
TEST_F(Payables, RefusalsComeInOrderAndWriteNothing) {
  auto debt = credit_purchase(500, 200);
  std::string payment =
      kvtest::str(ok_post("/payables/" + debt.debt_id + "/payments", payment_body(100)), "paid_at");
  // The payment just posted is the only row: the 200 paid down counts in the payable's paid amount
  // but has no payment row of its own.
  std::string payment_id = text("SELECT id FROM payable_payments");
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  std::string pay = "/payables/" + debt.debt_id + "/payments";
  std::string edit = "/payable-payments/" + payment_id;
  // Paid so far is 200 down plus 100, leaving 200. An amount of zero or less is refused before the
  // id is looked up, and 200.5 is refused as too much before its bad date is noticed. Ids are not
  // shared between the two kinds of debt, so a payable's id on a receivable route is not found.
  // Editing the 100 to 300.0002 would make 500.0002 paid.
  const Case cases[] = {
      {"POST", pay, payment_body(0), 400, "Jumlah harus lebih dari 0"},
      {"POST", "/payables/tidak-ada/payments", payment_body(-50), 400, "Jumlah harus lebih dari 0"},
      {"POST", "/payables/tidak-ada/payments", payment_body(1), 404,
       "no rows returned by a query that expected to return at least one row"},
      {"POST", "/receivables/" + debt.debt_id + "/payments", payment_body(1), 404,
       "no rows returned by a query that expected to return at least one row"},
      {"POST", pay, payment_body(200.5, "\"besok\""), 400, "Jumlah melebihi hutang"},
      {"POST", pay, payment_body(1, "\"2024-05-01 08:30\""), 400, "Tanggal bayar tidak valid"},
      {"PUT", "/payable-payments/tidak-ada", payment_body(0), 400, "Jumlah harus lebih dari 0"},
      {"PUT", "/payable-payments/tidak-ada", payment_body(1), 404, "Pembayaran tidak ditemukan"},
      {"PUT", "/receivable-payments/" + payment_id, payment_body(1), 404,
       "Pembayaran tidak ditemukan"},
      {"PUT", edit, payment_body(300.0002), 400, "Jumlah melebihi hutang"},
      {"PUT", edit, payment_body(5, "\"01/05/2024\""), 400, "Tanggal bayar tidak valid"},
  };
  auto before = debt_rows();
  for (const auto& c : cases) {
    auto res = server().request(
        c.method, c.path, c.body,
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + owner()}});
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(res.body, c.message) << c.method << " " << c.path << " " << c.body;
  }
  // Checked before the requests below, since the last of them succeeds and adds a payment.
  EXPECT_EQ(debt_rows(), before);
  EXPECT_FALSE(payment.empty());

  // Bodies are decoded before the permission is asked; kasir holds no payables.write.
  EXPECT_EQ(server().post(pay, R"({"amount":"5","payment_method":"tunai"})", token("kasir")).status,
            422);
  EXPECT_EQ(server().post(pay, R"({"amount":5})", owner()).status, 422);
  EXPECT_EQ(server().post(pay, payment_body(5), token("kasir")).status, 403);
  // A body may also be a JSON array, with the fields taken by position instead of by name. The 5
  // fits in the 200 still owed.
  EXPECT_EQ(server().post(pay, R"([5, "transfer", null, "2024-05-03"])", token("pembelian")).status,
            200);
}

TEST_F(Payables, PaidAtForms) {
  // The debt is large so that no payment of 1 below can fail for its amount; only the date form
  // decides the outcome.
  auto debt = credit_purchase(1'000'000);
  std::string pay = "/payables/" + debt.debt_id + "/payments";
  // The stored text selects the check made below: empty means the date must be refused, ten
  // characters mean a day kept as written, and anything longer is a local moment to be converted
  // to UTC.
  struct Case {
    std::string paid_at;  // JSON, "" for absent
    std::string stored;   // "now" for the current UTC time; a moment is local time
  };
  const Case cases[] = {
      {"", "now"},
      {"null", "now"},
      {"\"\"", "now"},
      {"\" \\t \"", "now"},
      // A day is stored alone, with no made-up hour; a time without a zone is the shop's
      // local time, stored as its UTC moment.
      {"\"2024-05-01\"", "2024-05-01"},
      {"\"  2024-05-01 \"", "2024-05-01"},
      {"\"2024-02-29\"", "2024-02-29"},
      {"\"2024-05-01 08:30:00\"", "2024-05-01 08:30:00"},
      {"\"2024-05-01 23:59:59\"", "2024-05-01 23:59:59"},
      {"\"2023-02-29\"", ""},
      {"\"2024-02-30\"", ""},
      {"\"01/05/2024\"", ""},
      {"\"2024-5-1\"", ""},
      {"\"2024-05-01 24:00:00\"", ""},
      {"\"2024-05-01 08:60:00\"", ""},
      {"\"2024-05-01 08:30\"", ""},
      {"\"2023-02-29 08:30:00\"", ""},
      {"\"2024-05-01T08:30\"", ""},
  };
  for (const auto& c : cases) {
    auto res = server().post(pay, payment_body(1, c.paid_at), owner());
    if (c.stored.empty()) {
      EXPECT_EQ(res.status, 400) << c.paid_at;
      EXPECT_EQ(res.body, "Tanggal bayar tidak valid") << c.paid_at;
      continue;
    }
    ASSERT_EQ(res.status, 200) << c.paid_at << " " << res.body;
    std::string paid_at = str(res.json(), "paid_at");
    // The newest row by rowid is the payment just made, so this ties the date in the reply to the
    // one stored.
    EXPECT_EQ(text("SELECT paid_at FROM payable_payments ORDER BY rowid DESC LIMIT 1"), paid_at);
    if (c.stored == "now") {
      // The database's own UTC clock agrees within a few seconds.
      EXPECT_LE(
          std::abs(number("SELECT strftime('%s', 'now') - strftime('%s', '" + paid_at + "')")), 5)
          << paid_at;
      // Nineteen characters are a full date and time, such as 2024-05-01 08:30:00, so a bare day
      // would fail here.
      EXPECT_EQ(paid_at.size(), 19u);
    } else if (c.stored.size() == 10) {
      EXPECT_EQ(paid_at, c.stored);
    } else {
      // The database's own reading of the server's zone.
      EXPECT_EQ(paid_at, text("SELECT datetime('" + c.stored + "', 'utc')"));
    }
  }
  // Four forms that mean now and five valid dates were accepted; a tenth row would mean a refused
  // date was written after all.
  EXPECT_EQ(number("SELECT COUNT(*) FROM payable_payments"), 9);
}

TEST_F(Payables, ListPaymentsAndBrowse) {
  std::string other = supplier("TOKO_ABADI");
  auto late = credit_purchase(500, 0, "\"2020-01-01\"");
  auto soon = credit_purchase(700, 600, "\"2030-01-01\"", other);
  std::string late_no =
      text("SELECT invoice_no FROM purchases WHERE id = '" + late.document_id + "'");
  // The later date is posted first, so a list in order of entry would not match the date order
  // expected below.
  ok_post("/payables/" + late.debt_id + "/payments",
          payment_body(50, "\"2024-05-02\"", "\"giro BCA\""));
  ok_post("/payables/" + late.debt_id + "/payments", payment_body(60, "\"2024-05-01\"", "\"\""));
  ok_post("/payables/" + soon.debt_id + "/payments", payment_body(1, "\"2024-05-03\""));
  // The moment is written directly because a posted time would be shifted from local time to UTC,
  // and the expected text would then depend on the machine's zone. The amount of 1 picks out this
  // payment alone.
  db().exec("UPDATE payable_payments SET paid_at = '2024-05-01 09:30:00' WHERE amount = 1");

  // Past its due date and unpaid, a payable keeps its stored status; `overdue` says it is late.
  auto all = ok_get("/payables?other=1");
  ASSERT_EQ(all.as_array().size(), 2u);
  // The whole row is compared as text, so an added, missing or renamed key fails too. Its paid
  // amount is 50 plus 60.
  EXPECT_EQ(dump(all.as_array()[0]),
            R"({"amount":500.0,"created_at":")" + text("SELECT created_at FROM payables LIMIT 1") +
                R"(","due_date":"2020-01-01","id":")" + late.debt_id + R"(","invoice_no":")" +
                late_no + R"(","overdue":true,"paid_amount":110.0,"purchase_id":")" +
                late.document_id + R"(","status":"partial","supplier_id":")" + supplier_id +
                R"(","supplier_name":"Sumber Jaya"})");
  auto ids = [](const kv::json::Value& list, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : list.as_array()) out.push_back(str(row, key));
    return out;
  };
  // Each plus sign decodes to a space, which is trimmed, and the lower-case text still finds
  // TOKO_ABADI.
  EXPECT_EQ(ids(ok_get("/payables?search=+toko_+"), "id"), std::vector<std::string>{soon.debt_id});
  // Part of an invoice number is enough: the first five characters are cut off here.
  EXPECT_EQ(ids(ok_get("/payables?search=" + late_no.substr(5)), "id"),
            std::vector<std::string>{late.debt_id});
  EXPECT_EQ(server().get("/payables?search=a&search=b", owner()).status, 400);

  // One payable's payments, oldest first; the browse, newest first, searched.
  auto mine = ok_get("/payables/" + late.debt_id + "/payments");
  EXPECT_EQ(ids(mine, "paid_at"), (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
  // An empty note is kept as an empty string, while a note never sent reads as null in the next
  // check.
  EXPECT_EQ(dump(mine.as_array()[0].find("note") ? *mine.as_array()[0].find("note") : nullptr),
            R"("")");
  EXPECT_EQ(dump(ok_get("/payables/" + soon.debt_id + "/payments").as_array()[0]),
            R"({"amount":1.0,"id":")" + text("SELECT id FROM payable_payments WHERE amount = 1") +
                R"(","note":null,"paid_at":"2024-05-01 09:30:00","payable_id":")" + soon.debt_id +
                R"(","payment_method":"tunai"})");
  for (const std::string& path : {std::string("/payables/tidak-ada/payments"),
                                  "/receivables/" + late.debt_id + "/payments"}) {
    auto res = server().get(path, owner());
    EXPECT_EQ(res.status, 404) << path;
  }
  EXPECT_EQ(server().get("/payables/tidak-ada/payments", owner()).body, "Hutang tidak ditemukan");

  struct Case {
    std::string query;
    std::vector<std::string> paid_at;
  };
  // The search reaches the note, the supplier's name and the invoice number. A search of spaces
  // filters nothing, and page and limit have no effect on this list: with a limit of 1 all three
  // payments still come back.
  const Case cases[] = {
      // Newest first by the stored text: a day alone sorts before the moments of that day.
      {"", {"2024-05-02", "2024-05-01 09:30:00", "2024-05-01"}},
      {"?search=+&page=1&limit=1", {"2024-05-02", "2024-05-01 09:30:00", "2024-05-01"}},
      {"?search=bca", {"2024-05-02"}},
      {"?search=abadi", {"2024-05-01 09:30:00"}},
      {"?search=" + late_no, {"2024-05-02", "2024-05-01"}},
      {"?search=tidak-ada", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(ok_get("/payable-payments" + c.query), "paid_at"), c.paid_at) << c.query;
  }
  auto row = ok_get("/payable-payments?search=bca").as_array()[0];
  EXPECT_EQ(str(row, "purchase_invoice_no"), late_no);
  EXPECT_EQ(str(row, "supplier_name"), "Sumber Jaya");
  // The count pins the shape of the row, so a key added to the browse must be added here as well.
  EXPECT_EQ(row.as_object().size(), 8u);
  // A payment whose supplier row is gone is not browsed.
  db().exec("PRAGMA foreign_keys = OFF; DELETE FROM suppliers WHERE id = '" + other + "'");
  // The two left belong to the first supplier. Foreign keys had to be off for the delete, as a
  // payable still pointed at the other one.
  EXPECT_EQ(ok_get("/payable-payments").as_array().size(), 2u);
  EXPECT_EQ(server().get("/payable-payments", token("kasir")).status, 403);
}

// Three payments of 300 fit in 1000 and a fourth would make 1200, so exactly three must succeed
// whichever threads come first. If the check of what is owed and the write could interleave, more
// would pass.
TEST_F(Payables, EightPaymentsAtOnceNeverOverpay) {
  auto debt = credit_purchase(1000);
  // Sized before the threads start, so each writes only its own element and no lock is needed. The
  // results are read after every thread has been joined.
  std::vector<int> statuses(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = server()
                        .post("/payables/" + debt.debt_id + "/payments", payment_body(300), owner())
                        .status;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 5);
  EXPECT_EQ(number("SELECT COUNT(*) FROM payable_payments"), 3);
  EXPECT_EQ(number("SELECT SUM(amount) FROM payable_payments"), 900);
  // The stored totals must match the three payments; a lost update would leave 300 or 600 here
  // even with the right count of rows.
  EXPECT_EQ(payable(debt.debt_id), "1000.0|900.0|partial");
  EXPECT_EQ(purchase(debt.document_id), "900.0|partial");
}

}  // namespace
}  // namespace dbtest
