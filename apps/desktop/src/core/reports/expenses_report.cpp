// GET /reports/expenses: the expenses dated in the range (by the day of expense_date), their
// sum and count, and the totals per category over the whole range, which the search leaves
// alone.
#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

#define KV_EXPENSE_DAY "date(e.expense_date) BETWEEN ?9 AND ?10"
#define KV_EXPENSE_MATCHES " AND (ec.name LIKE ?3 OR e.note LIKE ?3)"
#define KV_EXPENSE_CATEGORY " JOIN expense_categories ec ON ec.id = e.category_id"

// Columns: expense_total, expense_count.
#define KV_EXPENSE_SUMMARY(join, cond) \
  "SELECT COALESCE(SUM(e.amount), 0.0), COUNT(*) FROM expenses e" join " WHERE " KV_EXPENSE_DAY cond

// Columns: id, amount, expense_date, payment_method, note, category_name; latest date first,
// the last saved first within a date.
#define KV_EXPENSE_ROWS(cond)                                                               \
  "SELECT e.id, e.amount, e.expense_date, e.payment_method, e.note, ec.name FROM expenses " \
  "e" KV_EXPENSE_CATEGORY " WHERE " KV_EXPENSE_DAY cond                                     \
  " ORDER BY e.expense_date DESC, e.created_at DESC LIMIT ?4 OFFSET ?5"

const ListVariants kSql{
    {KV_EXPENSE_SUMMARY("", ""), "", KV_EXPENSE_ROWS("")},
    {KV_EXPENSE_SUMMARY(KV_EXPENSE_CATEGORY, KV_EXPENSE_MATCHES), "",
     KV_EXPENSE_ROWS(KV_EXPENSE_MATCHES)},
};

// Every category, active or not, with expenses in the range; largest total first.
constexpr std::string_view kByCategory =
    "SELECT ec.name, COALESCE(SUM(e.amount), 0.0) AS total FROM expense_categories ec LEFT JOIN "
    "expenses e ON e.category_id = ec.id AND " KV_EXPENSE_DAY
    " GROUP BY ec.id, ec.name HAVING "
    "total > 0 ORDER BY total DESC";

json::Value expense_row(const db::Statement& row) {
  return json::Object{{"id", row.col_text(0)},           {"amount", row_get_number(row, 1)},
                      {"expense_date", row.col_text(2)}, {"payment_method", row.col_text(3)},
                      {"note", opt_text(row, 4)},        {"category_name", row.col_text(5)}};
}

json::Value category_total(const db::Statement& row) {
  return json::Object{{"category_name", row.col_text(0)}, {"total", row_get_number(row, 1)}};
}

}  // namespace

Result<json::Value> report_expenses(db::Connection& conn, const ReportParams& params) {
  auto reply = list_report(
      conn, params, kSql.pick(params),
      [](const db::Statement& row, json::Object& summary) {
        summary["expense_total"] = row_get_number(row, 0);
        summary["expense_count"] = row.col_int(1);
        return row.col_int(1);
      },
      expense_row);
  if (!reply) return reply;
  json::Array by_category;
  KV_TRY(each_row(conn, kByCategory, params,
                  [&](const db::Statement& row) { by_category.push_back(category_total(row)); }));
  reply->as_object()["by_category"] = std::move(by_category);
  return reply;
}

}  // namespace kv::reports
