/*
 * Keeps the table and column names of each side in one array and builds the same SQL shapes from
 * either entry. The fragments depend on the aliases x and s, which only the join text defines.
 */
#include "support/debt_sides.hpp"

namespace kvtest {

namespace {

constexpr DebtSide kDebtSides[] = {
    {"receivables", "receivable_payments", "receivable_id", "sales", "sale_id", "sale_returns"},
    {"payables", "payable_payments", "payable_id", "purchases", "purchase_id", "purchase_returns"}};

}  // namespace

std::span<const DebtSide> debt_sides() {
  return kDebtSides;
}

DebtSql debt_sql(const DebtSide& d) {
  const std::string column = d.document_column;
  // Its last parenthesis closes the subselect that owed and refunds open; for sales it reads
  // "sale_returns r WHERE r.sale_id = s.id)".
  const std::string of_document = std::string(d.returns) + " r WHERE r." + column + " = s.id)";
  return {std::string(d.debts) + " x JOIN " + d.documents + " s ON s.id = x." + column,
          "MAX(s.total - (SELECT COALESCE(SUM(total), 0) FROM " + of_document + ", 0)",
          std::string("(SELECT COALESCE(SUM(amount), 0) FROM ") + d.payments + " p WHERE p." +
              d.payment_owner + " = x.id)",
          "(SELECT COALESCE(SUM(cash_refund), 0) FROM " + of_document};
}

}  // namespace kvtest
