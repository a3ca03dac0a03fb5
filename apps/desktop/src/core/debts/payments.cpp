#include <cmath>
#include <ctime>

#include "core/db/transaction.hpp"
#include "core/debts/debts.hpp"
#include "core/util/dates.hpp"
#include "core/util/number.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"

namespace kv::debts {

namespace {

// The fixed statements and words of one kind of debt.
struct Side {
  std::string_view debt_sql;  // amount, paid_amount, document id of the debt `id = ?`
  std::string_view insert_payment_sql;
  std::string_view payment_sql;  // debt id, amount, paid_at of the payment `id = ?`
  std::string_view update_payment_sql;
  std::string_view update_debt_sql;
  // The document follows its debt. A receivable payment raises its sale by the amount paid;
  // every other change sets the document to the debt's new paid total.
  std::string_view record_mirror_sql;
  bool record_mirror_adds;
  std::string_view edit_mirror_sql;
  std::string_view debt_missing;
  std::string_view over_payment;
  // return_no, cash_refund of the document's returns that refunded cash, oldest first.
  std::string_view refunds_sql;
};

const Side kReceivableSide{
    "SELECT amount, paid_amount, sale_id FROM receivables WHERE id = ?",
    "INSERT INTO receivable_payments (id, receivable_id, amount, payment_method, paid_at, note, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
    "SELECT receivable_id, amount, paid_at FROM receivable_payments WHERE id = ?",
    "UPDATE receivable_payments SET amount = ?, payment_method = ?, paid_at = ?, note = ? "
    "WHERE id = ?",
    "UPDATE receivables SET paid_amount = ?, status = ? WHERE id = ?",
    "UPDATE sales SET paid_amount = paid_amount + ?, payment_status = ? WHERE id = ?",
    true,
    "UPDATE sales SET paid_amount = ?, payment_status = ? WHERE id = ?",
    "Piutang tidak ditemukan",
    "Jumlah melebihi piutang",
    "SELECT return_no, cash_refund FROM sale_returns WHERE sale_id = ? AND cash_refund > 0 "
    "ORDER BY created_at, rowid",
};

const Side kPayableSide{
    "SELECT amount, paid_amount, purchase_id FROM payables WHERE id = ?",
    "INSERT INTO payable_payments (id, payable_id, amount, payment_method, paid_at, note, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
    "SELECT payable_id, amount, paid_at FROM payable_payments WHERE id = ?",
    "UPDATE payable_payments SET amount = ?, payment_method = ?, paid_at = ?, note = ? "
    "WHERE id = ?",
    "UPDATE payables SET paid_amount = ?, status = ? WHERE id = ?",
    "UPDATE purchases SET paid_amount = ?, payment_status = ? WHERE id = ?",
    false,
    "UPDATE purchases SET paid_amount = ?, payment_status = ? WHERE id = ?",
    "Hutang tidak ditemukan",
    "Jumlah melebihi hutang",
    "SELECT return_no, cash_refund FROM purchase_returns WHERE purchase_id = ? "
    "AND cash_refund > 0 ORDER BY created_at, rowid",
};

const Side& side_of(Debt kind) {
  return kind == Debt::receivable ? kReceivableSide : kPayableSide;
}

std::string utc_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[24];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

struct DebtRow {
  double amount = 0;
  double paid = 0;
  std::string document_id;
};

// The debt row; none when there is no row.
Result<std::optional<DebtRow>> read_debt(db::Connection& conn, const Side& side,
                                         std::string_view id) {
  auto stmt = conn.query(side.debt_sql, id);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<DebtRow>{};
  return std::optional<DebtRow>{
      DebtRow{stmt->col_double(0), stmt->col_double(1), stmt->col_text(2)}};
}

// Above 0, and no more than any debt can be (core/util/number_rules.hpp).
Status check_amount(const Side& side, double amount) {
  if (!std::isfinite(amount) || amount <= 0) return bad_request("Jumlah harus lebih dari 0");
  if (!numbers::positive_money(amount)) return bad_request(std::string(side.over_payment));
  return Ok{};
}

// The status word of a new paid total, or the refusal of a total past either bound. A debt an
// older version left paid above its amount (`paid_before`) may come down toward its amount.
Result<std::string> settled_status(const Side& side, double amount, double paid,
                                   double paid_before = 0) {
  if (paid > std::max(amount, paid_before) + kPaidTolerance) {
    return bad_request(std::string(side.over_payment));
  }
  if (paid < -kPaidTolerance) return bad_request("Total dibayar tidak valid");
  if (paid >= amount - kPaidTolerance) return std::string("paid");
  if (paid > kPaidTolerance) return std::string("partial");
  return std::string("unpaid");
}

// A payment lowered below what the document's returns already refunded in cash would leave
// less than nothing kept: "Jumlah minimal <min>: retur <numbers> sudah mengembalikan tunai
// <refunds>". Without refunds, the plain refusal of a paid total below 0.
Error refuse_below_refunds(db::Connection& conn, const Side& side, std::string_view document_id,
                           double minimum) {
  std::string numbers;
  double refunds = 0;
  auto stmt = conn.query(side.refunds_sql, document_id);
  if (!stmt) return std::move(stmt).error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    numbers += (numbers.empty() ? "" : ", ") + stmt->col_text(0);
    refunds += stmt->col_double(1);
  }
  if (numbers.empty()) return bad_request("Total dibayar tidak valid");
  return bad_request("Jumlah minimal " + format_shortest(minimum) + ": retur " + numbers +
                     " sudah mengembalikan tunai " + format_shortest(refunds));
}

Status run(db::Connection& conn, std::string_view sql, auto&&... args) {
  auto done = conn.execute(sql, args...);
  if (!done) return std::move(done).error();
  return Ok{};
}

}  // namespace

namespace {

// "YYYY-MM-DD HH:MM:SS" of a real day and time, as this server writes its moments.
bool is_stored_moment(std::string_view text) {
  if (text.size() != 19 || text[10] != ' ' || !is_calendar_date(text.substr(0, 10))) return false;
  auto two = [&](std::size_t at, int top) {
    const char a = text[at], b = text[at + 1];
    return a >= '0' && a <= '9' && b >= '0' && b <= '9' && (a - '0') * 10 + (b - '0') <= top;
  };
  return two(11, 23) && text[13] == ':' && two(14, 59) && text[16] == ':' && two(17, 59);
}

}  // namespace

Result<std::string> normalize_paid_at(const std::optional<std::string>& paid_at,
                                      const std::optional<std::string>& stored) {
  std::string_view text = paid_at ? trim_unicode_space(*paid_at) : std::string_view();
  if (text.empty()) return utc_now_text();
  // A day is stored as the day alone: no hour is made up for it. The stored moment sent back
  // (an edit that keeps the payment's time) stays as it is. Another moment is the shop's local
  // time, stored in UTC like every stamp. A time part of another form, or another date form,
  // would drop out of the reports' date filters.
  if (is_calendar_date(text) || (stored && text == *stored)) return std::string(text);
  if (is_stored_moment(text)) {
    if (auto utc = local_moment_utc(text)) return *utc;
  }
  return bad_request("Tanggal bayar tidak valid");
}

Result<json::Value> record_payment(db::Connection& conn, Debt kind, std::string_view user_id,
                                   std::string_view debt_id, const PaymentInput& input) {
  const Side& side = side_of(kind);
  KV_TRY(check_amount(side, input.amount));
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  auto debt = read_debt(conn, side, debt_id);
  if (!debt) return not_found(std::move(debt).error().message);
  if (!*debt) return not_found(std::string(db::kNoRowsText));
  double paid = (*debt)->paid + input.amount;
  auto status = settled_status(side, (*debt)->amount, paid);
  if (!status) return std::move(status).error();
  auto paid_at = normalize_paid_at(input.paid_at);
  if (!paid_at) return std::move(paid_at).error();

  KV_TRY(run(conn, side.insert_payment_sql, new_uuid(), debt_id, input.amount, input.payment_method,
             *paid_at, input.note, user_id));
  KV_TRY(run(conn, side.update_debt_sql, paid, *status, debt_id));
  KV_TRY(run(conn, side.record_mirror_sql, side.record_mirror_adds ? input.amount : paid, *status,
             (*debt)->document_id));
  KV_TRY(tx->commit());
  json::Value reply = json::Value::object();
  reply["paid_at"] = *paid_at;
  reply["success"] = true;
  if (kind == Debt::receivable) reply["status"] = *status;
  return reply;
}

Result<json::Value> update_payment(db::Connection& conn, Debt kind, std::string_view payment_id,
                                   const PaymentInput& input) {
  const Side& side = side_of(kind);
  KV_TRY(check_amount(side, input.amount));
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  std::string debt_id;
  double old_amount = 0;
  std::optional<std::string> old_paid_at;
  {
    auto stmt = conn.query(side.payment_sql, payment_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found("Pembayaran tidak ditemukan");
    debt_id = stmt->col_text(0);
    old_amount = stmt->col_double(1);
    old_paid_at = stmt->col_opt_text(2);
  }
  auto debt = read_debt(conn, side, debt_id);
  if (!debt) return std::move(debt).error();
  if (!*debt) return not_found(std::string(side.debt_missing));
  double paid = ((*debt)->paid - old_amount) + input.amount;
  if (paid < -kPaidTolerance) {
    return refuse_below_refunds(conn, side, (*debt)->document_id, old_amount - (*debt)->paid);
  }
  auto status = settled_status(side, (*debt)->amount, paid, (*debt)->paid);
  if (!status) return std::move(status).error();
  auto paid_at = normalize_paid_at(input.paid_at, old_paid_at);
  if (!paid_at) return std::move(paid_at).error();

  KV_TRY(run(conn, side.update_payment_sql, input.amount, input.payment_method, *paid_at,
             input.note, payment_id));
  KV_TRY(run(conn, side.update_debt_sql, paid, *status, debt_id));
  KV_TRY(run(conn, side.edit_mirror_sql, paid, *status, (*debt)->document_id));
  KV_TRY(tx->commit());
  return json::Value(json::Object{{"paid_at", *paid_at}, {"success", true}});
}

}  // namespace kv::debts
