/*
 * Builds the JSON replies for one return, for paged lists of returns and for what a sale or
 * purchase can still return. Sales and purchases run through the same load_detail, list and
 * returnable, steered by constant kind records holding SQL, JSON keys and row readers. Each public
 * read works inside one snapshot, so counts, rows and sums describe the same state of the
 * database. Row readers take columns by position, so a SELECT list and its reader have to change
 * together. Nothing here writes.
 */
#include "core/returns/return_reads.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/db/transaction.hpp"
#include "core/debts/search.hpp"
#include "core/http/paging.hpp"
#include "core/masterdata/plain_table.hpp"
#include "core/purchases/purchase_detail.hpp"
#include "core/returns/return_lines.hpp"
#include "core/returns/returns.hpp"
#include "core/sales/sale_detail.hpp"

namespace kv::returns {

namespace {

// One snapshot over the reads that follow (ended with the handle); inside a caller's open
// transaction, that transaction is the snapshot.
Result<std::optional<db::ReadTransaction>> snapshot(db::Connection& conn) {
  // An empty optional is a success: the caller's transaction already gives one view. Callers hold
  // the result in a local until their last read, because dropping it earlier would let later
  // queries see newer data.
  if (conn.in_transaction()) return std::optional<db::ReadTransaction>();
  auto begun = db::ReadTransaction::begin(conn);
  if (!begun) return std::move(begun).error();
  return std::optional<db::ReadTransaction>(std::move(begun).value());
}

// The two return tables are twins; each kind names its SQL and its row shapes.
struct ReturnKind {
  std::string_view missing_text;
  // The header columns of the detail and the list rows, then the line count.
  std::string select;
  std::string by_id;       // select + "WHERE r.id = ?"
  std::string lines;       // every line of one return by product name
  std::string count_all;   // no filter
  std::string count_doc;   // one sale's or purchase's returns
  std::string count_find;  // three LIKE patterns
  std::string page_all;    // select + paging
  std::string page_doc;
  std::string page_find;
  // Serves both the detail and the list rows, so it reads only the columns ahead of the line
  // count.
  json::Value (*header)(const db::Statement&);
  json::Value (*line)(const db::Statement&);
  // Zero-based position of the line count, right after the header columns: 13 for sales, whose
  // header uses 0 to 12, and 11 for purchases, whose header uses 0 to 10. Adding a header column
  // shifts it.
  int item_count_column;
};

// The rowid settles ties between returns with the same created_at. Without it their order would be
// open, and a row could show up on two pages or on none.
constexpr std::string_view kNewestFirst = " ORDER BY r.created_at DESC, r.rowid DESC";
// These two placeholders come last in the statement, so the limit and the offset are bound after
// the filter's values.
constexpr std::string_view kPage = " LIMIT ? OFFSET ?";

ReturnKind make_kind(std::string_view missing_text, std::string columns, std::string table,
                     std::string doc_column, std::string from_joins, std::string find_condition,
                     std::string lines_sql, json::Value (*header)(const db::Statement&),
                     json::Value (*line)(const db::Statement&), int item_count_column) {
  // The table is aliased as r, and the column lists, joins and conditions passed in rely on that
  // alias. Only fixed text is joined into the SQL; ids, patterns and paging values are bound.
  const std::string select = "SELECT " + columns + " FROM " + table + " r " + from_joins;
  const std::string doc_condition = " WHERE r." + doc_column + " = ?";
  const std::string order = std::string(kNewestFirst) + std::string(kPage);
  // The values follow the field order of ReturnKind. Most are plain strings, so two swapped
  // entries would still compile and run the wrong query. The count for one document needs no
  // joins, as it filters on the table's own column, while the search count needs them for the
  // invoice number and the party's name.
  return ReturnKind{
      missing_text,
      select,
      select + " WHERE r.id = ?",
      std::move(lines_sql),
      "SELECT COUNT(*) FROM " + table,
      "SELECT COUNT(*) FROM " + table + " r" + doc_condition,
      "SELECT COUNT(*) FROM " + table + " r " + from_joins + find_condition,
      select + order,
      select + doc_condition + order,
      select + find_condition + order,
      header,
      line,
      item_count_column,
  };
}

// Columns 4 and 9 come from LEFT JOINs and are NULL for a sale without a customer or a creator no
// longer found, so they are read as optional, like the note.
json::Value sale_header(const db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},
                      {"return_no", s.col_text(1)},
                      {"sale_id", s.col_text(2)},
                      {"sale_invoice_no", s.col_text(3)},
                      {"customer_name", s.col_opt_text(4)},
                      {"total", s.col_double(5)},
                      {"refund_method", s.col_text(6)},
                      {"note", s.col_opt_text(7)},
                      {"created_by", s.col_text(8)},
                      {"created_by_name", s.col_opt_text(9)},
                      {"created_at", s.col_text(10)},
                      {"cash_refund", s.col_double(11)},
                      {"tax_amount", s.col_double(12)}};
}

json::Value sale_line(const db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},           {"sale_item_id", s.col_text(1)},
                      {"product_id", s.col_text(2)},   {"product_name", s.col_text(3)},
                      {"unit_id", s.col_opt_text(4)},  {"unit_name", s.col_text(5)},
                      {"product_type", s.col_text(6)}, {"qty", s.col_double(7)},
                      {"qty_base", s.col_double(8)},   {"unit_price", s.col_double(9)},
                      {"subtotal", s.col_double(10)}};
}

// The supplier comes through an inner join and is read as plain text; the creator is left joined
// and may be NULL. There is no refund method or tax here, so positions after the total differ from
// those of sale_header.
json::Value purchase_header(const db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},
                      {"return_no", s.col_text(1)},
                      {"purchase_id", s.col_text(2)},
                      {"purchase_invoice_no", s.col_text(3)},
                      {"supplier_name", s.col_text(4)},
                      {"total", s.col_double(5)},
                      {"note", s.col_opt_text(6)},
                      {"created_by", s.col_text(7)},
                      {"created_by_name", s.col_opt_text(8)},
                      {"created_at", s.col_text(9)},
                      {"cash_refund", s.col_double(10)}};
}

json::Value purchase_line(const db::Statement& s) {
  return json::Object{{"id", s.col_text(0)},          {"purchase_item_id", s.col_text(1)},
                      {"product_id", s.col_text(2)},  {"product_name", s.col_text(3)},
                      {"unit_id", s.col_text(4)},     {"unit_name", s.col_text(5)},
                      {"qty", s.col_double(6)},       {"qty_base", s.col_double(7)},
                      {"unit_cost", s.col_double(8)}, {"subtotal", s.col_double(9)}};
}

const ReturnKind& sale_kind() {
  // Built once, on first use, and shared by later calls. In the search, a NULL customer name makes
  // its LIKE yield NULL, which does not stop a match on the return or invoice number.
  static const ReturnKind kind = make_kind(
      "Retur penjualan tidak ditemukan",
      "r.id, r.return_no, r.sale_id, s.invoice_no, c.name, r.total, r.refund_method, r.note, "
      "r.created_by, u.name, r.created_at, r.cash_refund, r.tax_amount, "
      "(SELECT COUNT(*) FROM sale_return_items i WHERE i.sale_return_id = r.id)",
      "sale_returns", "sale_id",
      "JOIN sales s ON r.sale_id = s.id LEFT JOIN customers c ON s.customer_id = c.id "
      "LEFT JOIN users u ON r.created_by = u.id",
      " WHERE r.return_no LIKE ? OR s.invoice_no LIKE ? OR c.name LIKE ?",
      "SELECT id, sale_item_id, product_id, product_name, unit_id, unit_name, product_type, qty, "
      "qty_base, unit_price, subtotal FROM sale_return_items WHERE sale_return_id = ? "
      "ORDER BY product_name",
      sale_header, sale_line, 13);
  return kind;
}

const ReturnKind& purchase_kind() {
  // The column order has to match purchase_header, with the line count last at position 11. The
  // search condition has three placeholders, as the sale one does, because list binds the same
  // pattern three times for either kind.
  static const ReturnKind kind = make_kind(
      "Retur pembelian tidak ditemukan",
      "r.id, r.return_no, r.purchase_id, p.invoice_no, sp.name, r.total, r.note, r.created_by, "
      "u.name, r.created_at, r.cash_refund, "
      "(SELECT COUNT(*) FROM purchase_return_items i WHERE i.purchase_return_id = r.id)",
      "purchase_returns", "purchase_id",
      "JOIN purchases p ON r.purchase_id = p.id JOIN suppliers sp ON p.supplier_id = sp.id "
      "LEFT JOIN users u ON r.created_by = u.id",
      " WHERE r.return_no LIKE ? OR p.invoice_no LIKE ? OR sp.name LIKE ?",
      "SELECT id, purchase_item_id, product_id, product_name, unit_id, unit_name, qty, qty_base, "
      "unit_cost, subtotal FROM purchase_return_items WHERE purchase_return_id = ? "
      "ORDER BY product_name",
      purchase_header, purchase_line, 11);
  return kind;
}

Result<json::Value> load_detail(db::Connection& conn, const ReturnKind& kind, std::string_view id) {
  auto reading = snapshot(conn);
  if (!reading) return std::move(reading).error();
  // Declared outside the block so that it outlives the header statement, which is finished with
  // before the lines are queried. The header is turned into JSON while its row is still current.
  json::Value detail;
  {
    auto stmt = conn.query(kind.by_id, id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found(std::string(kind.missing_text));
    detail = kind.header(*stmt);
  }
  auto items = masterdata::rows_to_array(conn.query(kind.lines, id), kind.line);
  if (!items) return std::move(items).error();
  detail["items"] = std::move(items).value();
  return detail;
}

// The count and the page of one filter (its parameters bound before the window's) in one
// snapshot, as the paged reply.
template <class RowJson, class... Args>
Result<json::Value> paged(db::Connection& conn, std::string_view count_sql,
                          std::string_view page_sql, const http::Paging& window, RowJson row_json,
                          const Args&... args) {
  // Opened before the count: a return added between the two queries could otherwise give a total
  // that disagrees with the rows on the page.
  auto reading = snapshot(conn);
  if (!reading) return std::move(reading).error();
  auto total = conn.query_int(count_sql, args...);
  if (!total) return std::move(total).error();
  // The same filter values serve both statements, so the count and page SQL need identical
  // placeholders ahead of the paging ones.
  auto items = masterdata::rows_to_array(conn.query(page_sql, args..., window.limit, window.offset),
                                         row_json);
  if (!items) return std::move(items).error();
  return json::Value(json::Object{{"items", std::move(items).value()},
                                  {"limit", window.limit},
                                  {"page", window.page},
                                  {"total", *total}});
}

Result<json::Value> list(db::Connection& conn, const ReturnKind& kind,
                         const std::optional<std::string>& doc_id, const ReturnListQuery& query) {
  const http::Paging window = http::paging(query.page, query.limit);
  // Adds the line count, which the detail leaves out because it carries the lines themselves.
  auto row_json = [&kind](const db::Statement& s) {
    json::Value row = kind.header(s);
    row["item_count"] = s.col_int(kind.item_count_column);
    return row;
  };
  // The document's id wins when present, even empty.
  if (doc_id) return paged(conn, kind.count_doc, kind.page_doc, window, row_json, *doc_id);
  // Reached only without a document id, so a search text sent along with one has no effect. No
  // pattern means the unfiltered list.
  const std::optional<std::string> pattern = debts::search_pattern(query.search);
  if (!pattern) return paged(conn, kind.count_all, kind.page_all, window, row_json);
  return paged(conn, kind.count_find, kind.page_find, window, row_json, *pattern, *pattern,
               *pattern);
}

// How the returnable rows of one document kind are built from its detail.
struct ReturnableKind {
  std::string_view document_key;         // "sale" or "purchase"
  std::string_view line_id_key;          // "sale_item_id" or "purchase_item_id"
  std::string_view qty_key;              // "qty_sold" or "qty_bought"
  std::vector<std::string_view> copied;  // taken from the line as they are
  // Gives the quantity already returned for one document line id; it is called once per line.
  Result<double> (*returned)(db::Connection&, std::string_view);
  std::string_view given_sql;  // SUM(total), SUM(tax) of the document's returns
};

// A key that is absent or holds something other than a number counts as 0, so an incomplete
// document does not stop the reply.
double number_at(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_number() ? value->as_double() : 0.0;
}

// Beside each line's quantities, what returning all that is left of it alone would give back
// (detail::return_value), and for the whole document what its returns gave back
// (returned_total) and may still give back (returnable_total).
Result<json::Value> returnable(db::Connection& conn, const ReturnableKind& kind,
                               std::string_view document_id, Result<json::Value> document) {
  // The document arrives as the loader's result, so a failed load is passed on here unchanged
  // before any query runs.
  if (!document) return std::move(document).error();
  auto given = detail::first_row(
      conn, kind.given_sql,
      [](const db::Statement& s) {
        // A document without returns gives NULL sums, read as 0.
        return detail::Money{s.col_opt_double(0).value_or(0.0), s.col_opt_double(1).value_or(0.0)};
      },
      document_id);
  if (!given) return std::move(given).error();
  const detail::Money others = given->value_or(detail::Money{});
  const detail::Charged charged{number_at(*document, "subtotal"), number_at(*document, "total"),
                                number_at(*document, "tax_amount")};

  json::Array rows;
  // `shares`, `is_open` and `rows` run in step, one entry per document line. Whether a line would
  // be the last one open is known only once the lines are counted, which is why the amounts wait
  // for a second loop.
  std::vector<double> shares;
  std::vector<bool> is_open;
  std::size_t open = 0;
  double returned_share = 0;  // of the line subtotals, what the returns took back
  const json::Value* lines = document->find("items");
  if (lines && lines->is_array()) {
    for (const json::Value& line : lines->as_array()) {
      const json::Value* id = line.find("id");
      const std::string line_id = id && id->is_string() ? id->as_string() : std::string();
      const double bought = number_at(line, "qty");
      auto returned = kind.returned(conn, line_id);
      if (!returned) return std::move(returned).error();
      // Held at 0, so a line returned beyond its quantity shows nothing left instead of a negative
      // amount.
      const double left = std::max(bought - *returned, 0.0);
      // A remainder within the tolerance counts as closed: with 1 sold and 0.99995 returned, the
      // 0.00005 left does not keep the document open.
      is_open.push_back(left > detail::kLeftTolerance);
      if (is_open.back()) ++open;
      const double subtotal = number_at(line, "subtotal");
      // The base quantity is passed as 0 because only the subtotal is used. For 3 bought at a
      // subtotal of 30000 with 1 returned, the 2 left have a share of 20000 and 10000 goes into
      // `returned_share`.
      shares.push_back(detail::share_of(bought, 0.0, subtotal, left).subtotal);
      // Capped at the bought quantity, so an excess return does not count for more than the line's
      // own subtotal.
      returned_share +=
          detail::share_of(bought, 0.0, subtotal, std::min(*returned, bought)).subtotal;
      json::Value row(json::Object{{std::string(kind.line_id_key), line_id},
                                   {std::string(kind.qty_key), bought},
                                   {"qty_returned", *returned},
                                   {"qty_returnable", left}});
      for (std::string_view key : kind.copied) {
        const json::Value* value = line.find(key);
        // A key the line lacks is still set, with a default value, so the rows keep the same set
        // of keys.
        row[key] = value ? *value : json::Value();
      }
      rows.push_back(std::move(row));
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Alone it brings the last of the document back when no other line is left open.
    const bool whole = is_open[i] && open == 1;
    // Take lines of 30000 and 20000 on a document charged 45000. With nothing returned, the second
    // alone is worth 20000 / 50000 of 45000, so 18000. Once the first has been returned for 27000,
    // the second is the last one open and takes the remaining 18000.
    rows[i]["returnable_subtotal"] =
        detail::return_value(charged, others, returned_share + shares[i], whole).total;
  }
  // The row amounts each assume that line is returned alone, so after rounding their sum can
  // differ from `returnable_total`. The document is moved into the reply here, which makes this
  // the end of use for `lines`, a pointer into it.
  return json::Value(json::Object{
      {"items", json::Value(std::move(rows))},
      {"returned_total", others.total},
      {"returnable_total",
       std::max(detail::round_to(charged.total - others.total, detail::money_places(charged.total)),
                0.0)},
      {std::string(kind.document_key), std::move(document).value()}});
}

}  // namespace

Result<json::Value> load_sale_return_detail(db::Connection& conn, std::string_view id) {
  return load_detail(conn, sale_kind(), id);
}

Result<json::Value> load_purchase_return_detail(db::Connection& conn, std::string_view id) {
  return load_detail(conn, purchase_kind(), id);
}

Result<json::Value> list_sale_returns(db::Connection& conn, const ReturnListQuery& query) {
  // Only the sale id of the shared query is passed on; a purchase id in it is ignored.
  return list(conn, sale_kind(), query.sale_id, query);
}

Result<json::Value> list_purchase_returns(db::Connection& conn, const ReturnListQuery& query) {
  return list(conn, purchase_kind(), query.purchase_id, query);
}

Result<json::Value> sale_returnable(db::Connection& conn, std::string_view sale_id) {
  static const ReturnableKind kind{"sale",
                                   "sale_item_id",
                                   "qty_sold",
                                   {"product_id", "product_name", "product_type", "unit_id",
                                    "unit_name", "unit_price", "subtotal"},
                                   returned_qty_for_sale_item,
                                   "SELECT SUM(total), SUM(tax_amount) FROM sale_returns "
                                   "WHERE sale_id = ?"};
  // Opened before the sale is loaded, so its lines, the returned quantities and the sums of its
  // returns come from one state. If a return landed between those reads, the quantities and the
  // money would not match.
  auto reading = snapshot(conn);
  if (!reading) return std::move(reading).error();
  return returnable(conn, kind, sale_id, sales::load_sale_detail(conn, sale_id));
}

Result<json::Value> purchase_returnable(db::Connection& conn, std::string_view purchase_id) {
  // The constant 0.0 fills the tax column that the shared reader expects as its second value. Of
  // the money worked out in returnable, only totals reach the reply.
  static const ReturnableKind kind{
      "purchase",
      "purchase_item_id",
      "qty_bought",
      {"product_id", "product_name", "unit_id", "unit_name", "unit_cost", "subtotal"},
      returned_qty_for_purchase_item,
      "SELECT SUM(total), 0.0 FROM purchase_returns WHERE purchase_id = ?"};
  auto reading = snapshot(conn);
  if (!reading) return std::move(reading).error();
  return returnable(conn, kind, purchase_id, purchases::load_purchase_detail(conn, purchase_id));
}

}  // namespace kv::returns
