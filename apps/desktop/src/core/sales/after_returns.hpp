// A credit document's debt, its paid amount and payment status once returns have lowered what
// is owed, with the cash a return hands back when it takes the debt below what was paid.
#pragma once

#include <optional>
#include <string_view>

#include "core/db/sqlite.hpp"

namespace kv::sales {

// The fixed statements of one kind of credit document (a sale or a purchase), each taking the
// document's id unless said otherwise.
struct DebtAfterReturnsSql {
  std::string_view document;      // payment_method, paid_amount, total
  std::string_view debt;          // paid_amount of the document's first debt
  std::string_view returns;       // id, total, cash_refund of its returns, oldest first
  std::string_view set_refund;    // cash_refund = ? of the return id = ?
  std::string_view set_debt;      // amount, paid_amount, status of the document's debts
  std::string_view set_document;  // paid_amount, payment_status
  std::string_view missing;       // the 404 text of an unknown document
};

// For a document whose payment_method is exactly "kredit" and that has a debt row (others are
// left alone): the returns
// are walked oldest first from the document's total, what is owed falling by each return's
// total. What was paid (the debt's paid amount with every stored refund added back) stays paid
// up to what is still owed; a return that takes the owed amount below it refunds the rest in
// cash (its cash_refund). The debt then has amount max(total - returns, 0) and the paid amount
// left after the refunds (never above the amount), the document its paid amount moved by the
// change in refunds, and both the status of the debt's paid amount against its amount
// (debt_status). `leaving`: a return about to be deleted, walked as if gone (its refund comes
// back). Runs on the caller's open transaction, after the returns are written. Errors: 404
// `missing`, 500 with the database's text.
Status settle_debt_after_returns(db::Connection& conn, const DebtAfterReturnsSql& sql,
                                 std::string_view document_id,
                                 std::optional<std::string_view> leaving = std::nullopt);

// settle_debt_after_returns for a sale and its receivable. Errors: 404 "Penjualan tidak
// ditemukan", 500 with the database's text.
Status recompute_sale_after_returns(db::Connection& conn, std::string_view sale_id,
                                    std::optional<std::string_view> leaving = std::nullopt);

}  // namespace kv::sales
