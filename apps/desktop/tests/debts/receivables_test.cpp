// Receivables of real credit sales: payments and payment edits with the sale following, the
// overdue mark of the list, the receivable edit, the browse, and payments that race.
#include <algorithm>
#include <thread>

#include "core/util/dates.hpp"
#include "fixture.hpp"

namespace dbtest {
namespace {

using kv::json::dump;
using kvtest::num;
using kvtest::str;

using Receivables = DebtTest;

// Takes one key from every row in list order, so comparing the result checks the sorting as well
// as the rows found.
std::vector<std::string> column(const kv::json::Value& list, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& row : list.as_array()) out.push_back(str(row, key));
  return out;
}

// Pays a sale of 500 off in steps, 200 down, then 100, then 200, and checks after each one that
// the receivable and its sale show the same paid total and status.
TEST_F(Receivables, PaidInStepsWithTheSaleFollowing) {
  auto debt = credit_sale(500, 200);
  ASSERT_FALSE(debt.debt_id.empty());
  EXPECT_EQ(receivable(debt.debt_id), "500.0|200.0|partial");
  EXPECT_EQ(sale(debt.document_id), "200.0|partial");
  std::string pay = "/receivables/" + debt.debt_id + "/payments";

  auto before = debt_rows();
  // After the 200 down 300 is owed, so 300.5 is too much. Zero and less get a message of their
  // own, and none of the three may change a row.
  for (double amount : {300.5, 0.0, -50.0}) {
    auto res = server().post(pay, payment_body(amount), owner());
    EXPECT_EQ(res.status, 400) << amount;
    EXPECT_EQ(res.body, amount > 0 ? "Jumlah melebihi piutang" : "Jumlah harus lebih dari 0");
  }
  EXPECT_EQ(debt_rows(), before);

  auto step = ok_post(pay, payment_body(100, "", "\"cicilan 1\""));
  EXPECT_EQ(str(step, "status"), "partial");
  EXPECT_EQ(receivable(debt.debt_id), "500.0|300.0|partial");
  EXPECT_EQ(sale(debt.document_id), "300.0|partial");
  auto last = ok_post(pay, payment_body(200, "\"2024-05-01\""));
  // Unlike the reply to a payable payment, this one also states the debt's new status.
  EXPECT_EQ(dump(last), R"({"paid_at":"2024-05-01","status":"paid","success":true})");
  EXPECT_EQ(receivable(debt.debt_id), "500.0|500.0|paid");
  EXPECT_EQ(sale(debt.document_id), "500.0|paid");
  // Only the two posted payments are listed: money paid down with the sale counts in the totals
  // but leaves no payment row. A note that was not sent reads as null.
  EXPECT_EQ(lines("SELECT amount, payment_method, note, created_by FROM receivable_payments "
                  "ORDER BY amount"),
            (std::vector<std::string>{"100.0|tunai|cicilan 1|" + owner_id(),
                                      "200.0|tunai|<null>|" + owner_id()}));
  // The debt is settled, so a payment of 1 would otherwise be refused with 400; the 403 shows that
  // the permission is checked before the amount.
  EXPECT_EQ(server().post(pay, payment_body(1), token("kasir")).status, 403);
}

TEST_F(Receivables, PaymentEditMovesTheStatusBothWays) {
  auto debt = credit_sale(100000);
  ok_post("/receivables/" + debt.debt_id + "/payments", payment_body(100000));
  std::string edit = "/receivable-payments/" + text("SELECT id FROM receivable_payments");
  EXPECT_EQ(receivable(debt.debt_id), "100000.0|100000.0|paid");

  // The payment's old 100000 is taken out before the new 40000 counts, so a settled debt falls
  // back to partial. The reply has two keys, one fewer than the reply to a new payment.
  EXPECT_EQ(ok_put(edit, payment_body(40000, "\"2024-06-01\"")).as_object().size(), 2u);
  EXPECT_EQ(receivable(debt.debt_id), "100000.0|40000.0|partial");
  EXPECT_EQ(sale(debt.document_id), "40000.0|partial");
  // An excess of 0.00005 is accepted as paid, and the total is stored as it is, without being cut
  // back to the amount owed.
  ok_put(edit, payment_body(100000.00005));
  EXPECT_EQ(receivable(debt.debt_id), "100000.0|100000.00005|paid");
  EXPECT_EQ(sale(debt.document_id), "100000.00005|paid");

  auto before = debt_rows();
  // One whole unit over is past that slack, and the refusal must leave both the payment and the
  // totals alone.
  auto refused = server().put(edit, payment_body(100001), owner());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Jumlah melebihi piutang");
  EXPECT_EQ(debt_rows(), before);
}

// Five debts cover the cases of the mark: past due with nothing paid, past due and partly paid,
// due today, past due but settled, and due far ahead.
TEST_F(Receivables, ListMarksOverdueAgainstTodaysLocalDate) {
  std::string today = kv::local_today();
  auto late = credit_sale(1000, 0);
  auto due_today = credit_sale(1000, 400);
  auto late_partial = credit_sale(1000, 400);
  auto paid_long_ago = credit_sale(1000, 1000);
  auto not_yet = credit_sale(1000, 0, "\"2099-12-31\"");
  // Due dates are set by editing the receivable after the sale. The last debt is left out because
  // it got its date when it was sold.
  for (const auto& [debt, due] :
       std::vector<std::pair<Opened, std::string>>{{late, "2000-01-02"},
                                                   {due_today, today},
                                                   {late_partial, "2000-01-03"},
                                                   {paid_long_ago, "2000-01-01"}}) {
    ok_put("/receivables/" + debt.debt_id, R"({"due_date":")" + due + "\"}");
  }
  auto list = ok_get("/receivables?search=+");
  // The whole list runs by due date, earliest first. The debts were made in another order, so a
  // list in order of creation would not match.
  EXPECT_EQ(column(list, "id"),
            (std::vector<std::string>{paid_long_ago.debt_id, late.debt_id, late_partial.debt_id,
                                      due_today.debt_id, not_yet.debt_id}));
  // Overdue replaces both unpaid and partial, but a settled debt stays paid however old its date,
  // and one due today is not late yet. Payables differ: they keep the stored word and tell
  // lateness only in a separate key.
  EXPECT_EQ(column(list, "status"),
            (std::vector<std::string>{"paid", "overdue", "overdue", "partial", "unpaid"}));
  // "overdue" is never stored.
  EXPECT_EQ(number("SELECT COUNT(*) FROM receivables WHERE status = 'overdue'"), 0);
  std::string number_of_late =
      text("SELECT invoice_no FROM sales WHERE id = '" + late.document_id + "'");
  // Second in the list is the debt due on 2000-01-02. Comparing the whole text also fixes which
  // keys the row has.
  EXPECT_EQ(dump(list.as_array()[1]),
            R"({"amount":1000.0,"created_at":")" +
                text("SELECT created_at FROM receivables WHERE id = '" + late.debt_id + "'") +
                R"(","customer_id":")" + customer_id +
                R"(","customer_name":"Budi","due_date":"2000-01-02","id":")" + late.debt_id +
                R"(","invoice_no":")" + number_of_late +
                R"(","overdue":true,"paid_amount":0.0,"sale_id":")" + late.document_id +
                R"(","status":"overdue"})");

  // The search reaches the sale number and the receivable's own customer.
  std::string sari = customer("SARI_JAYA");
  ok_put("/receivables/" + not_yet.debt_id, R"({"customer_id":")" + sari + "\"}");
  EXPECT_EQ(column(ok_get("/receivables?search=+sari_"), "id"),
            std::vector<std::string>{not_yet.debt_id});
  EXPECT_EQ(column(ok_get("/receivables?search=" + number_of_late), "id"),
            std::vector<std::string>{late.debt_id});
  EXPECT_EQ(server().get("/receivables?search=a&search=b", owner()).status, 400);
  // Reading and writing are separate permissions: the kasir token may list receivables here
  // although other tests see it refused a payment and an edit.
  EXPECT_EQ(server().get("/receivables", token("kasir")).status, 200);
  EXPECT_EQ(server().get("/receivables", token("pembelian")).status, 403);
}

// A refused edit must not be half done. One case pairs a valid new customer with an empty due
// date, and the customer must stay as it was.
TEST_F(Receivables, EditIsCheckedWholeBeforeAnythingIsWritten) {
  auto debt = credit_sale(750);
  std::string other = customer("Sari");
  std::string path = "/receivables/" + debt.debt_id;
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  // An edit with nothing to change is refused before the id is looked up, and null counts as not
  // sent. An empty customer is reported as required, but one of spaces only as not found. A due
  // date is a day alone, so a time after it is refused, unlike in a payment date. An array body
  // gives the customer first and then the due date.
  const Case cases[] = {
      {"/receivables/tidak-ada", "{}", 400, "Tidak ada data untuk diubah"},
      {path, R"({"customer_id":null,"due_date":null})", 400, "Tidak ada data untuk diubah"},
      {"/receivables/tidak-ada", R"({"due_date":"2024-06-30"})", 404, "Piutang tidak ditemukan"},
      {path, R"({"customer_id":""})", 400, "Pelanggan wajib"},
      {path, R"({"customer_id":"  "})", 400, "Pelanggan tidak ditemukan"},
      {path, R"({"customer_id":")" + other + R"(","due_date":""})", 400, "Jatuh tempo tidak valid"},
      {path, R"([")" + other + R"(", "besok"])", 400, "Jatuh tempo tidak valid"},
      {path, R"({"due_date":"2024-02-30"})", 400, "Jatuh tempo tidak valid"},
      {path, R"({"due_date":"2024-06-30 10:00:00"})", 400, "Jatuh tempo tidak valid"},
  };
  auto before = debt_rows();
  for (const auto& c : cases) {
    auto res = server().put(c.path, c.body, owner());
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.message) << c.body;
  }
  EXPECT_EQ(debt_rows(), before);

  ok_put(path, R"({"due_date":"2024-06-30"})");
  // Changing the date alone leaves the customer of both the receivable and its sale untouched.
  EXPECT_EQ(lines("SELECT r.customer_id, s.customer_id, r.due_date FROM receivables r "
                  "JOIN sales s ON s.id = r.sale_id"),
            std::vector<std::string>{customer_id + "|" + customer_id + "|2024-06-30"});
  EXPECT_EQ(dump(ok_put(path, R"([")" + other + R"(", null])")), R"({"success":true})");
  // Here the new customer must reach the sale as well as the receivable, while the null in second
  // place keeps the date set before.
  EXPECT_EQ(lines("SELECT r.customer_id, s.customer_id, r.due_date FROM receivables r "
                  "JOIN sales s ON s.id = r.sale_id"),
            std::vector<std::string>{other + "|" + other + "|2024-06-30"});
  EXPECT_EQ(server().put(path, R"({"due_date":"2024-07-01"})", token("kasir")).status, 403);
}

TEST_F(Receivables, PaymentsOfOneAndTheBrowse) {
  auto first = credit_sale(1000);
  auto second = credit_sale(1000, 0, "", customer("Sari"));
  std::string first_no =
      text("SELECT invoice_no FROM sales WHERE id = '" + first.document_id + "'");
  ok_post("/receivables/" + first.debt_id + "/payments",
          payment_body(10, "\"2024-05-03\"", "\"titip tetangga\""));
  ok_post("/receivables/" + first.debt_id + "/payments", payment_body(20, "\"2024-05-01\""));
  ok_post("/receivables/" + second.debt_id + "/payments", payment_body(30, "\"2024-05-02\""));

  // Sorted by payment date, oldest first, although the payment of the 3rd was posted before that
  // of the 1st.
  EXPECT_EQ(column(ok_get("/receivables/" + first.debt_id + "/payments"), "paid_at"),
            (std::vector<std::string>{"2024-05-01", "2024-05-03"}));
  auto missing = server().get("/receivables/tidak-ada/payments", owner());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Piutang tidak ditemukan");

  struct Case {
    std::string query;
    std::vector<std::string> paid_at;
  };
  // Page and limit do not cut this list either. The search is trimmed, ignores case and reaches
  // the sale number, the customer's name and the note. The last query decodes to a single percent
  // sign and is expected to find all three payments.
  const Case cases[] = {
      {"?page=2&limit=1", {"2024-05-03", "2024-05-02", "2024-05-01"}},
      {"?search=+" + first_no + "+", {"2024-05-03", "2024-05-01"}},
      {"?search=SARI", {"2024-05-02"}},
      {"?search=tetangga", {"2024-05-03"}},
      {"?search=%25", {"2024-05-03", "2024-05-02", "2024-05-01"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column(ok_get("/receivable-payments" + c.query), "paid_at"), c.paid_at) << c.query;
  }
  // A payment whose customer row is gone is still browsed, without a name.
  db().exec("PRAGMA foreign_keys = OFF; DELETE FROM customers WHERE name = 'Sari'");
  std::string second_no =
      text("SELECT invoice_no FROM sales WHERE id = '" + second.document_id + "'");
  // The sale number still finds the payment without a customer row. The payables browse behaves
  // differently and drops a payment whose supplier is gone.
  auto rows = ok_get("/receivable-payments?search=" + second_no);
  ASSERT_EQ(rows.as_array().size(), 1u);
  EXPECT_EQ(dump(rows.as_array()[0]),
            R"({"amount":30.0,"customer_name":null,"id":")" +
                text("SELECT id FROM receivable_payments WHERE amount = 30") +
                R"(","note":null,"paid_at":"2024-05-02","payment_method":"tunai",)"
                R"("receivable_id":")" +
                second.debt_id + R"(","sale_invoice_no":")" + second_no + "\"}");
}

// The same race as for payables: 300 goes into 1000 three times, so three requests succeed, five
// are refused and 100 stays owed. A payment that does not fit is refused whole, not cut down to
// the rest.
TEST_F(Receivables, EightPaymentsAtOnceNeverOverpay) {
  auto debt = credit_sale(1000);
  std::vector<int> statuses(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] =
          server()
              .post("/receivables/" + debt.debt_id + "/payments", payment_body(300), owner())
              .status;
    });
  }
  // All threads must be joined before the statuses and the database are read, or the counts could
  // miss requests still running.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 5);
  EXPECT_EQ(number("SELECT COUNT(*) FROM receivable_payments"), 3);
  EXPECT_EQ(number("SELECT SUM(amount) FROM receivable_payments"), 900);
  EXPECT_EQ(receivable(debt.debt_id), "1000.0|900.0|partial");
  // The sale keeps its own paid total, so it is checked too; updating only the receivable safely
  // would not be enough.
  EXPECT_EQ(sale(debt.document_id), "900.0|partial");
}

}  // namespace
}  // namespace dbtest
