// The money of one return: what it gives back (return_value over its lines, written onto the
// return and its lines) and, for a credit document, the debt it lowers and the cash it refunds.
//
// A refund is money that left the drawer: it is recorded when its return is made (what the
// return takes the debt below what is kept) and afterwards changes only with that return. What
// is kept (down payment + payments - recorded refunds) is the debt's paid amount, never above
// its amount, never below 0; the document's paid amount and status follow the debt. No write of
// another document changes a recorded refund.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/returns/return_lines.hpp"
#include "core/util/result.hpp"

namespace kv::returns::detail {

// The fixed statements of one kind of return and its document.
struct MoneySql {
  std::string_view document;      // payment_method, subtotal, total, tax of the document ?1
  std::string_view others;        // SUM(total), SUM(tax) of document ?1's returns but ?2
  std::string_view lines;         // id, document line id, qty, subtotal of return ?1's lines
  std::string_view returned;      // the line subtotals' share all of document ?1's returns take
  std::string_view whole;         // 1 when every line of document ?1 is returned
  std::string_view set_line;      // subtotal ?1 of the line ?2
  std::string_view stored;        // total, tax, cash_refund of return ?1
  std::string_view set_return;    // total ?1, tax ?2, cash_refund ?3 of return ?4
  std::string_view debt;          // paid_amount of document ?1's first debt
  std::string_view set_debt;      // amount ?1, paid_amount ?2, status ?3 of document ?4's debts
  std::string_view set_document;  // paid_amount ?1, payment_status ?2 of document ?3
  std::string_view cash_back;     // 1 when return ?1 of a document paid at once refunds in cash
  std::string_view missing;       // the 404 text of an unknown document
  std::string_view debt_word;     // "piutang" or "hutang"
};

// What a return held before an edit replaced its lines: its money and, per document line, the
// quantity and amount its lines took back.
struct Before {
  Money money;
  double refund = 0;
  std::map<std::string, std::pair<double, double>, std::less<>> lines;
};
Result<Before> read_before(db::Connection& conn, const MoneySql& sql, std::string_view return_id);

// Once a return's lines are written (each with its plain line share as subtotal): values the
// return by return_value and spreads that over its lines; an edit sending the lines it held
// (`before`) keeps the money it had. For a document paid exactly "kredit" with a debt row, the
// debt falls to the total less every return; what is kept past that is this return's refund,
// added to what it refunded before, up to its value (a debt an older version left paid above its
// amount keeps the rest). A document paid at once refunds a return's whole value when the return
// refunds in cash (`cash_back`), else nothing. 400 "Total retur (<v>) tidak boleh kurang dari uang
// yang sudah dikembalikan tunai (<refund>)" when an edit returning less leaves its refund above its
// new value. On the caller's open transaction; 404 `missing`, 500 with the database's text.
Status settle_return(db::Connection& conn, const MoneySql& sql, std::string_view document_id,
                     std::string_view return_id, const std::optional<Before>& before);

// Before a return's row goes: the debt rises by its value and what it refunded is kept again.
// 400 "Jumlah sudah dibayar (<kept>) melebihi sisa <debt_word> (<amount>)" when that would pass
// the debt's amount by more than the debt was already paid past it (returns stored before
// values were capped).
Status settle_deletion(db::Connection& conn, const MoneySql& sql, std::string_view document_id,
                       std::string_view return_id);

// Below this a refund is a rounding speck of the sums, not money handed back.
inline constexpr double kRefundTolerance = 1e-6;

}  // namespace kv::returns::detail
