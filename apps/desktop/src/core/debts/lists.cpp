#include <array>
#include <string>

#include "core/db/transaction.hpp"
#include "core/debts/debts.hpp"
#include "core/debts/search.hpp"
#include "core/http/paging.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/util/dates.hpp"

namespace kv::debts {

namespace {

// The whole lists of the older callers. The party is found through the debt's own customer or
// supplier, not the document's.
constexpr std::string_view kReceivablesSql =
    "SELECT r.id, r.sale_id, r.customer_id, r.amount, r.paid_amount, r.due_date, r.status, "
    "r.created_at, s.invoice_no, c.name FROM receivables r JOIN sales s ON r.sale_id = s.id "
    "JOIN customers c ON r.customer_id = c.id ORDER BY r.due_date";
constexpr std::string_view kReceivablesSearchSql =
    "SELECT r.id, r.sale_id, r.customer_id, r.amount, r.paid_amount, r.due_date, r.status, "
    "r.created_at, s.invoice_no, c.name FROM receivables r JOIN sales s ON r.sale_id = s.id "
    "JOIN customers c ON r.customer_id = c.id WHERE s.invoice_no LIKE ? OR c.name LIKE ? "
    "ORDER BY r.due_date";
constexpr std::string_view kPayablesSql =
    "SELECT p.id, p.purchase_id, p.supplier_id, p.amount, p.paid_amount, p.due_date, p.status, "
    "p.created_at, u.invoice_no, s.name FROM payables p JOIN purchases u ON p.purchase_id = u.id "
    "JOIN suppliers s ON p.supplier_id = s.id ORDER BY p.due_date";
constexpr std::string_view kPayablesSearchSql =
    "SELECT p.id, p.purchase_id, p.supplier_id, p.amount, p.paid_amount, p.due_date, p.status, "
    "p.created_at, u.invoice_no, s.name FROM payables p JOIN purchases u ON p.purchase_id = u.id "
    "JOIN suppliers s ON p.supplier_id = s.id WHERE u.invoice_no LIKE ? OR s.name LIKE ? "
    "ORDER BY p.due_date";

// The pages. Every debt counts and is listed, its document number or party name null should
// that row be gone, so the total, the sums and the pages always agree. Binds: ?1 the search
// pattern, ?2 today (local), ?3 limit, ?4 offset.
enum class StatusFilter { any, unpaid, paid, overdue };
constexpr std::size_t kStatusFilters = 4;

// Still owed (overdue included), settled, and still owed past its due date as is_overdue
// marks it (the same byte order).
constexpr std::array<std::string_view, kStatusFilters> kStatusCond = {
    "", " AND d.status <> 'paid'", " AND d.status = 'paid'",
    " AND d.status <> 'paid' AND d.due_date < ?2"};

struct KindSql {
  std::string_view columns;  // document id, party id
  std::string_view table;
  std::string_view joins;
  std::string_view search;
};

constexpr KindSql kReceivablePageSql{
    "d.sale_id, d.customer_id", " FROM receivables d",
    " LEFT JOIN sales doc ON doc.id = d.sale_id LEFT JOIN customers party ON party.id = "
    "d.customer_id",
    " AND (doc.invoice_no LIKE ?1 OR party.name LIKE ?1)"};
constexpr KindSql kPayablePageSql{
    "d.purchase_id, d.supplier_id", " FROM payables d",
    " LEFT JOIN purchases doc ON doc.id = d.purchase_id LEFT JOIN suppliers party ON party.id = "
    "d.supplier_id",
    " AND (doc.invoice_no LIKE ?1 OR party.name LIKE ?1)"};

// Count, amount, paid and what is still owed (a debt paid past its amount owes nothing), then
// the page, newest first.
struct PageSql {
  std::string sums;
  std::string page;
};

PageSql page_sql(const KindSql& kind, StatusFilter status, bool search) {
  const std::string where = " WHERE 1" +
                            std::string(kStatusCond[static_cast<std::size_t>(status)]) +
                            (search ? std::string(kind.search) : std::string());
  // The sums join the document and the party only to search them: a left join adds no row.
  const std::string from = std::string(kind.table) + std::string(kind.joins);
  return PageSql{
      "SELECT COUNT(*), COALESCE(SUM(d.amount), 0.0), COALESCE(SUM(d.paid_amount), 0.0), "
      "COALESCE(SUM(MAX(d.amount - d.paid_amount, 0.0)), 0.0)" +
          (search ? from : std::string(kind.table)) + where,
      "SELECT d.id, " + std::string(kind.columns) +
          ", d.amount, d.paid_amount, d.due_date, d.status, d.created_at, doc.invoice_no, "
          "party.name" +
          from + where + " ORDER BY d.created_at DESC, d.rowid DESC LIMIT ?3 OFFSET ?4"};
}

const PageSql& paged(Debt kind, StatusFilter status, bool search) {
  using Table = std::array<std::array<std::array<PageSql, 2>, kStatusFilters>, 2>;
  static const Table table = [] {
    Table out;
    for (std::size_t f = 0; f < kStatusFilters; ++f) {
      for (int s = 0; s < 2; ++s) {
        out[0][f][s] = page_sql(kReceivablePageSql, static_cast<StatusFilter>(f), s == 1);
        out[1][f][s] = page_sql(kPayablePageSql, static_cast<StatusFilter>(f), s == 1);
      }
    }
    return out;
  }();
  return table[kind == Debt::receivable ? 0 : 1][static_cast<std::size_t>(status)][search ? 1 : 0];
}

Result<StatusFilter> status_filter(const std::optional<std::string>& status) {
  if (!status || status->empty()) return StatusFilter::any;
  if (*status == "unpaid") return StatusFilter::unpaid;
  if (*status == "paid") return StatusFilter::paid;
  if (*status == "overdue") return StatusFilter::overdue;
  return bad_request("Status tidak valid");
}

// Still owed past its due date: a stored status that is not "paid" with a due date that sorts
// before today (byte order, so an empty due date is overdue and today's is not). It lives only in
// the reply: as `overdue` on every row, and as the status word of a receivable; a payable shows
// its stored status, in both forms of the list.
bool is_overdue(const std::string& status, const std::string& due_date, const std::string& today) {
  return status != "paid" && due_date < today;
}

json::Value debt_json(const db::Statement& s, Debt kind, const std::string& today) {
  const bool receivable = kind == Debt::receivable;
  std::string status = s.col_text(6);
  std::string due_date = s.col_text(5);
  const bool overdue = is_overdue(status, due_date, today);
  if (receivable && overdue) status = "overdue";
  json::Value row = json::Value::object();
  row["id"] = s.col_text(0);
  row[receivable ? "sale_id" : "purchase_id"] = s.col_text(1);
  row[receivable ? "customer_id" : "supplier_id"] = s.col_text(2);
  row["amount"] = s.col_double(3);
  row["paid_amount"] = s.col_double(4);
  row["due_date"] = std::move(due_date);
  row["status"] = std::move(status);
  row["overdue"] = overdue;
  row["created_at"] = s.col_text(7);
  row["invoice_no"] = json::Value(s.col_opt_text(8));
  row[receivable ? "customer_name" : "supplier_name"] = json::Value(s.col_opt_text(9));
  return row;
}

Result<json::Value> whole_list(db::Connection& conn, Debt kind,
                               const std::optional<std::string>& pattern) {
  const bool receivable = kind == Debt::receivable;
  std::string_view sql = receivable ? (pattern ? kReceivablesSearchSql : kReceivablesSql)
                                    : (pattern ? kPayablesSearchSql : kPayablesSql);
  auto stmt = pattern ? conn.query(sql, *pattern, *pattern) : conn.query(sql);
  const std::string today = local_today();
  return masterdata::rows_to_array(
      std::move(stmt), [&](const db::Statement& s) { return debt_json(s, kind, today); });
}

}  // namespace

Result<json::Value> list_debts(db::Connection& conn, Debt kind, const DebtListQuery& query) {
  auto pattern = search_pattern(query.search);
  if (!query.page && !query.limit && !query.status) return whole_list(conn, kind, pattern);

  auto status = status_filter(query.status);
  if (!status) return std::move(status).error();
  const PageSql& sql = paged(kind, *status, pattern.has_value());
  const http::Paging window = http::paging(query.page, query.limit);
  const std::string today = local_today();

  auto snapshot = db::ReadTransaction::begin(conn);
  if (!snapshot) return std::move(snapshot).error();
  auto sums = conn.query(sql.sums, pattern, today);
  if (!sums) return std::move(sums).error();
  auto summed = sums->step();
  if (!summed) return std::move(summed).error();
  if (!*summed) return Error{500, std::string(db::kNoRowsText)};
  json::Value summary(json::Object{{"amount", sums->col_double(1)},
                                   {"paid", sums->col_double(2)},
                                   {"remaining", sums->col_double(3)}});
  const std::int64_t total = sums->col_int(0);
  auto items =
      masterdata::rows_to_array(conn.query(sql.page, pattern, today, window.limit, window.offset),
                                [&](const db::Statement& s) { return debt_json(s, kind, today); });
  if (!items) return std::move(items).error();
  return json::Value(json::Object{{"items", std::move(items).value()},
                                  {"limit", window.limit},
                                  {"page", window.page},
                                  {"summary", std::move(summary)},
                                  {"total", total}});
}

}  // namespace kv::debts
