// Customer receivables and supplier payables: the lists, the payments of one debt, recording
// and editing payments, the receivable edit and the payment browses. The two kinds of debt are
// twins that differ in their tables, words and the document they belong to (a receivable's
// sale, a payable's purchase), which follows its debt's paid total and status on every payment.
//
// Every write is one BEGIN IMMEDIATE transaction on the given connection with its reads inside
// it, so two payments at once cannot over-pay a debt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/debts/records.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::debts {

enum class Debt { receivable, payable };

// Paid totals within this of a bound count as reaching it.
inline constexpr double kPaidTolerance = 0.0001;

// The stored payment time: absent or blank is now (UTC, "YYYY-MM-DD HH:MM:SS", the moment it is
// recorded); a real "YYYY-MM-DD" is stored as that day alone; a real "YYYY-MM-DD HH:MM:SS" is
// the shop's local time, stored as its UTC moment, unless it is the payment's `stored` time
// sent back unchanged (blanks around any of them trimmed); anything else is 400 "Tanggal bayar
// tidak valid".
Result<std::string> normalize_paid_at(const std::optional<std::string>& paid_at,
                                      const std::optional<std::string>& stored = std::nullopt);

// The debts of the kind, searched on the document number and the party's name. A debt not
// "paid" whose due date sorts before today's local date is overdue: every row of both forms
// carries `overdue` (true or false); a receivable's `status` then reads "overdue", a payable's
// stays the stored word.
// With none of page, limit and status: a bare array of every debt, by due_date. Otherwise
// {items, limit, page, summary, total}: the http::paging window of the debts that `status`
// keeps ("unpaid": not paid, overdue ones included; "paid"; "overdue"; any other word is 400
// "Status tidak valid"), newest first; `summary` holds `amount`, `paid` and `remaining` (what
// is still owed, never below 0 a debt) summed over every one of them, read in the snapshot of
// the page.
Result<json::Value> list_debts(db::Connection& conn, Debt kind, const DebtListQuery& query);

// The payments of one debt, oldest first; 404 "Piutang tidak ditemukan" / "Hutang tidak
// ditemukan".
Result<json::Value> debt_payments(db::Connection& conn, Debt kind, std::string_view debt_id);

// Records a payment of more than 0 and no more than is still owed ("Jumlah harus lebih dari 0",
// "Jumlah melebihi piutang" / "Jumlah melebihi hutang"); an unknown debt is 404 with the
// database's no-rows text. Answers {paid_at, status, success} for a receivable and
// {paid_at, success} for a payable.
Result<json::Value> record_payment(db::Connection& conn, Debt kind, std::string_view user_id,
                                   std::string_view debt_id, const PaymentInput& input);

// Replaces a payment's amount, method, date and note and recomputes its debt and document. A
// debt an older version left paid above its amount may be lowered toward it. Answers
// {paid_at, success}.
Result<json::Value> update_payment(db::Connection& conn, Debt kind, std::string_view payment_id,
                                   const PaymentInput& input);

// A receivable's customer (carried to its sale) and due date, all checked before either is
// written.
Status update_receivable(db::Connection& conn, std::string_view id, const UpdateReceivableReq& req);

// Every payment of the kind, newest first, searched on number, party and note.
Result<json::Value> browse_payments(db::Connection& conn, Debt kind,
                                    const std::optional<std::string>& search);

}  // namespace kv::debts
