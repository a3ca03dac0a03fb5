// Request records of the expense category and expense routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::expenses {

// POST /expense-categories, PUT /expense-categories/{id}.
struct ExpenseCategoryInput {
  static constexpr std::string_view kName = "ExpenseCategoryInput";
  std::string name;
  template <class V>
  void visit(V& v) {
    v("name", name);
  }
};

// POST /expenses, PUT /expenses/{id}. An absent method means "tunai" (or, for an expense a
// stock document booked, "internal").
struct ExpenseInput {
  static constexpr std::string_view kName = "ExpenseInput";
  std::string category_id;
  double amount = 0;
  std::string expense_date;
  std::optional<std::string> payment_method;
  std::optional<std::string> note;
  template <class V>
  void visit(V& v) {
    v("category_id", category_id);
    v("amount", amount);
    v("expense_date", expense_date);
    v("payment_method", payment_method);
    v("note", note);
  }
};

// Query string of GET /expenses; empty texts count as absent.
struct ExpenseListQuery {
  static constexpr std::string_view kName = "ExpenseListQuery";
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> category_id;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  template <class V>
  void visit(V& v) {
    v("date_from", date_from);
    v("date_to", date_to);
    v("category_id", category_id);
    v("page", page);
    v("limit", limit);
  }
};

}  // namespace kv::expenses
