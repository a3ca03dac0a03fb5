// Test support: the two sides of the debts, receivables of sales and payables of purchases, and
// the SQL that ties a debt to its document, the document's returns and the debt's payments.
#pragma once

#include <span>
#include <string>

namespace kvtest {

struct DebtSide {
  const char* debts;
  const char* payments;
  const char* payment_owner;
  const char* documents;
  const char* document_column;
  const char* returns;
};

// Receivables, then payables.
std::span<const DebtSide> debt_sides();

// SQL over a debt `x` joined to its document `s`.
struct DebtSql {
  std::string from;      // "<debts> x JOIN <documents> s ON ..."
  std::string owed;      // the document's total less its returns, never below 0
  std::string payments;  // what the debt's payment rows add up to
  std::string refunds;   // the cash the document's returns handed back
};
DebtSql debt_sql(const DebtSide& side);

}  // namespace kvtest
