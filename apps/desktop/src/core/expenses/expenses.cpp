/*
 * Records, edits, lists and deletes operating expenses. Creating and editing run the same checks
 * and stop at the first failure, so their order decides which message a request with several
 * faults gets. The list joins a count, a page and a sum taken with the same filters into one
 * object. Deletion first undoes the stock usage or correction linked to the expense, and deletes
 * the row itself only when there is neither.
 */
#include "core/expenses/expenses.hpp"

#include <array>

#include "core/db/transaction.hpp"
#include "core/http/paging.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/stock/adjustments.hpp"
#include "core/stock/usages.hpp"
#include "core/util/dates.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::expenses {

namespace {

constexpr std::string_view kNotFound = "Pengeluaran tidak ditemukan";
// Kept out of kMethods so that a plain expense can't take it; update_expense admits it separately
// for a linked one.
constexpr std::string_view kInternal = "internal";
constexpr std::array<std::string_view, 3> kMethods{"tunai", "transfer", "qris"};

constexpr std::string_view kActiveCategorySql =
    "SELECT id FROM expense_categories WHERE id = ? AND is_active = 1";
// ?1 appears twice, so a single bound id serves both subqueries. The result is 1 when either table
// names the expense, else 0.
constexpr std::string_view kLinkedSql =
    "SELECT EXISTS (SELECT 1 FROM stock_usages WHERE expense_id = ?1) "
    "OR EXISTS (SELECT 1 FROM stock_adjustments WHERE expense_id = ?1)";
constexpr std::string_view kInsertSql =
    "INSERT INTO expenses (id, category_id, amount, expense_date, payment_method, note, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?)";
// An edit leaves created_by and created_at alone. updated_at is in UTC, as SQLite's
// datetime('now') gives it.
constexpr std::string_view kUpdateSql =
    "UPDATE expenses SET category_id = ?, amount = ?, expense_date = ?, payment_method = ?, "
    "note = ?, updated_at = datetime('now') WHERE id = ?";
constexpr std::string_view kDeleteSql = "DELETE FROM expenses WHERE id = ?";

// Both ends of the range count; the page sorts on the stored text.
constexpr std::string_view kCountSql =
    "SELECT COUNT(*) FROM expenses e WHERE date(e.expense_date) BETWEEN date(?) AND date(?)";
// date() yields NULL for a text it can't read, and the comparison then matches no row: an
// unreadable bound gives an empty list, not an error. The filter must stay the same in the count,
// sum and page queries, or the totals no longer describe the listed rows.
constexpr std::string_view kCountInCategorySql =
    "SELECT COUNT(*) FROM expenses e WHERE date(e.expense_date) BETWEEN date(?) AND date(?) "
    "AND e.category_id = ?";
// SUM over no rows is NULL; COALESCE makes an empty range total 0.0.
constexpr std::string_view kSumSql =
    "SELECT COALESCE(SUM(e.amount), 0.0) FROM expenses e "
    "WHERE date(e.expense_date) BETWEEN date(?) AND date(?)";
constexpr std::string_view kSumInCategorySql =
    "SELECT COALESCE(SUM(e.amount), 0.0) FROM expenses e "
    "WHERE date(e.expense_date) BETWEEN date(?) AND date(?) AND e.category_id = ?";
// The LEFT JOIN keeps an expense whose creator has no user row, with a NULL name. An inner join
// there would drop it from the page while the count still included it.
constexpr std::string_view kPageSql =
    "SELECT e.id, e.category_id, c.name AS category_name, e.amount, e.expense_date, "
    "e.payment_method, e.note, e.created_at, u.name AS created_by_name FROM expenses e "
    "JOIN expense_categories c ON c.id = e.category_id LEFT JOIN users u ON u.id = e.created_by "
    "WHERE date(e.expense_date) BETWEEN date(?) AND date(?) "
    "ORDER BY e.expense_date DESC, e.created_at DESC LIMIT ? OFFSET ?";
// Must select the same columns in the same order as kPageSql, since expense_row_json reads both.
// The category is bound between the dates and the limit.
constexpr std::string_view kPageInCategorySql =
    "SELECT e.id, e.category_id, c.name AS category_name, e.amount, e.expense_date, "
    "e.payment_method, e.note, e.created_at, u.name AS created_by_name FROM expenses e "
    "JOIN expense_categories c ON c.id = e.category_id LEFT JOIN users u ON u.id = e.created_by "
    "WHERE date(e.expense_date) BETWEEN date(?) AND date(?) AND e.category_id = ? "
    "ORDER BY e.expense_date DESC, e.created_at DESC LIMIT ? OFFSET ?";

// The checks both routes share, before the method: amount, then an active category.
Status check_amount_and_category(db::Connection& conn, const ExpenseInput& input) {
  // Written as a negation so that NaN is refused too: a test for amount <= 0 would let it through.
  if (!(input.amount > 0)) return bad_request("Jumlah harus lebih dari 0");
  if (!numbers::money_ok(input.amount)) return bad_request(std::string(numbers::kMoneyCeilingText));
  // An unknown category and an inactive one get the same answer. Since edits run this check too,
  // an expense in a deactivated category can be saved only by moving it to an active one.
  auto found = masterdata::row_exists(conn, kActiveCategorySql, input.category_id);
  if (!found) return std::move(found).error();
  if (!*found) return bad_request("Kategori tidak valid atau nonaktif");
  return Ok{};
}

// After the method: a real calendar day, since every date filter reads it.
Status check_date(const ExpenseInput& input) {
  if (!is_calendar_date(input.expense_date)) {
    return bad_request("Tanggal pengeluaran tidak valid");
  }
  return Ok{};
}

// The comparison is exact: "qris" passes, while "QRIS" and an empty text do not.
bool listed_method(std::string_view method) {
  for (std::string_view m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

Error invalid_method() {
  return bad_request("Metode pembayaran tidak valid");
}

// The indexes follow the nine columns of the two page queries.
json::Value expense_row_json(db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},
                      {"category_id", s.col_text(1)},
                      {"category_name", s.col_opt_text(2)},
                      {"amount", s.col_opt_double(3)},
                      {"expense_date", s.col_opt_text(4)},
                      {"payment_method", s.col_opt_text(5)},
                      {"note", s.col_opt_text(6)},
                      {"created_at", s.col_opt_text(7)},
                      {"created_by_name", s.col_opt_text(8)}};
}

// Null for an absent or empty text. The pointer leads into the argument, so it must not outlive
// the optional it was taken from.
const std::string* given(const std::optional<std::string>& text) {
  return text && !text->empty() ? &*text : nullptr;
}

// total appears twice, at the top level and as summary.expense_count. Both, like the sum, cover
// the whole range and not just this page.
json::Value list_json(json::Value items, std::int64_t total, double sum, const http::Paging& w,
                      const std::string& from, const std::string& to) {
  // Built member by member: GCC 12 warns falsely on a nested initializer list of values here.
  json::Value summary = json::Value::object();
  summary["expense_count"] = total;
  summary["expense_total"] = sum;
  json::Value out = json::Value::object();
  out["date_from"] = from;
  out["date_to"] = to;
  out["items"] = std::move(items);
  out["limit"] = w.limit;
  out["page"] = w.page;
  out["summary"] = std::move(summary);
  out["total"] = total;
  return out;
}

// A failure of a linked road: 400 with its text, or 404 for a record that is gone. A disk that
// stopped taking writes, or a commit in doubt, keeps its 503: the screen tells it apart.
Error linked_failure(Error error) {
  // The linked document's own 404 text is replaced, as the caller asked about an expense. Any
  // other status but 503 becomes 400 with its message kept, so a 500 leaves as 400.
  if (error.status == 404) return not_found(std::string(kNotFound));
  if (error.status != 503) error.status = 400;
  return error;
}

// The linked usage or correction is undone; false when the expense has neither.
Result<bool> undo_linked(db::Connection& conn, const std::string& id) {
  // The usage is looked up first, and a correction only when there is none. Nothing is committed
  // here: the caller holds the transaction and must commit after true.
  auto usage = stock::load_stock_usage_by_expense(conn, id);
  if (!usage) return std::move(usage).error();
  if (*usage) {
    KV_TRY(stock::revert_stock_usage(conn, **usage));
    return true;
  }
  auto adjustment = stock::load_stock_adjustment_by_expense(conn, id);
  if (!adjustment) return std::move(adjustment).error();
  if (*adjustment) {
    KV_TRY(stock::reverse_stock_adjustment(conn, **adjustment));
    return true;
  }
  return false;
}

}  // namespace

Result<std::string> create_expense(db::Connection& conn, const std::string& user_id,
                                   const ExpenseInput& input) {
  KV_TRY(check_amount_and_category(conn, input));
  // Only an absent method falls back to "tunai"; an empty text is kept and then refused as
  // unlisted.
  std::string method = input.payment_method.value_or("tunai");
  if (!listed_method(method)) return invalid_method();
  KV_TRY(check_date(input));
  std::string id = new_uuid();
  auto done = conn.execute(kInsertSql, id, input.category_id, input.amount, input.expense_date,
                           method, input.note, user_id);
  if (!done) return std::move(done).error();
  return id;
}

Status update_expense(db::Connection& conn, const std::string& id, const ExpenseInput& input) {
  KV_TRY(check_amount_and_category(conn, input));
  // The mark of an expense a stock document booked stays unless another method is chosen.
  auto linked = conn.query_int(kLinkedSql, id);
  if (!linked) return std::move(linked).error();
  // The default depends on the link, not on the stored method. With none sent, a linked expense
  // gets "internal" and a plain one "tunai", even if it was saved as "qris". "internal" sent for a
  // plain expense is refused.
  std::string method = input.payment_method.value_or(*linked ? "internal" : "tunai");
  if (!listed_method(method) && !(*linked && method == kInternal)) return invalid_method();
  KV_TRY(check_date(input));
  auto changed = conn.execute(kUpdateSql, input.category_id, input.amount, input.expense_date,
                              method, input.note, id);
  if (!changed) return std::move(changed).error();
  if (*changed == 0) return not_found(std::string(kNotFound));
  return Ok{};
}

Result<json::Value> list_expenses(db::Connection& conn, const ExpenseListQuery& query) {
  // One reading of the clock gives both default ends.
  std::string today = local_today();
  // "now" is the local today (the database's date('now') would be the UTC one).
  auto bound = [&](const std::optional<std::string>& text, std::string fallback) {
    // An empty text counts as absent here, so a cleared filter field falls back to the default.
    if (!given(text)) return fallback;
    return *text == "now" ? today : *text;
  };
  // The first eight characters of today are the year and month with both dashes; adding "01" gives
  // the first of the month.
  std::string from = bound(query.date_from, today.substr(0, 8) + "01");
  std::string to = bound(query.date_to, today);
  const std::string* category = given(query.category_id);
  http::Paging w = http::paging(query.page, query.limit);

  // Each category variant has one more placeholder than its plain twin, so the query and its
  // argument list are chosen together.
  auto total = category ? conn.query_int(kCountInCategorySql, from, to, *category)
                        : conn.query_int(kCountSql, from, to);
  if (!total) return std::move(total).error();
  auto items = masterdata::rows_to_array(
      category ? conn.query(kPageInCategorySql, from, to, *category, w.limit, w.offset)
               : conn.query(kPageSql, from, to, w.limit, w.offset),
      expense_row_json);
  if (!items) return std::move(items).error();
  auto sum =
      category ? conn.query(kSumInCategorySql, from, to, *category) : conn.query(kSumSql, from, to);
  if (!sum) return std::move(sum).error();
  auto row = sum->step();
  if (!row) return std::move(row).error();
  // An aggregate without GROUP BY yields one row even for an empty range; the 0.0 only covers a
  // step that returns none.
  double expense_total = *row ? sum->col_double(0) : 0.0;
  return list_json(std::move(*items), *total, expense_total, w, from, to);
}

// Takes the pool, not a connection, because the lease and the transaction must span both the
// undoing and the commit.
Status delete_expense(db::Pool& pool, const std::string& id) {
  auto lease = pool.acquire();
  if (!lease) return linked_failure(std::move(lease).error());
  db::Connection& conn = lease->get();
  auto tx = db::Transaction::begin(conn);
  if (!tx) return linked_failure(std::move(tx).error());

  auto linked = undo_linked(conn, id);
  if (!linked) return linked_failure(std::move(linked).error());
  // The linked path ends with its own commit and never runs kDeleteSql, whose zero count would
  // otherwise be answered as not found if the row were already gone.
  if (*linked) {
    auto committed = tx->commit();
    if (!committed) return linked_failure(std::move(committed).error());
    return Ok{};
  }
  auto deleted = conn.execute(kDeleteSql, id);
  // From here on errors keep their own status: linked_failure would turn a 500 into a 400.
  if (!deleted) return std::move(deleted).error();
  if (*deleted == 0) return not_found(std::string(kNotFound));
  return tx->commit();
}

}  // namespace kv::expenses
