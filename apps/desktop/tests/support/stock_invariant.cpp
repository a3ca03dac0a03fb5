/*
 * Runs SELECT-only checks over an open connection and turns each offending row into one line of
 * text. The functions returning lists can be called in any order, and each assertion built on them
 * succeeds when its list is empty. A query that cannot be prepared or stepped adds a line too, so
 * an unreadable table fails the assertion instead of passing as clean books. The tables and
 * columns to check come from the constant arrays and from the debt sides, and are joined into the
 * SQL text as they stand.
 */
#include "support/stock_invariant.hpp"

#include "core/util/number.hpp"
#include "support/debt_sides.hpp"

namespace kvtest {

namespace {

// Both figures fall back to 0 because a comparison with NULL is not true in SQL: a product with
// stock_base 5 and no layer rows would otherwise drop out of the WHERE instead of showing as
// layers 0 against 5. stock_mismatches reads the columns by position, so their order here matters.
constexpr const char* kMismatchSql = R"SQL(
SELECT id, layers, stock FROM (
  SELECT p.id AS id, COALESCE(p.stock_base, 0) AS stock,
         COALESCE((SELECT SUM(l.qty_remaining) FROM inventory_layers l
                   WHERE l.product_id = p.id), 0) AS layers
  FROM products p)
WHERE abs(layers - stock) > 1e-6 ORDER BY id
)SQL";

// Each returns the offenders' first column as text, prefixed by what they break.
constexpr const char* kCostTables[] = {"sale_item_costs", "sale_return_item_costs",
                                       "purchase_return_item_costs", "stock_usage_costs",
                                       "stock_adjustment_costs"};

// One kind of document line and the cost rows that must add up to it. lines_sql is wrapped in
// parentheses as a sub-select, so it has to yield columns named id and qty_base and carry no
// closing semicolon.
struct Covered {
  const char* lines_sql;  // id, qty_base of each document line that takes stock
  const char* costs_table;
  const char* owner_column;
};
// Sale and sale return lines count only when their product_type is 'barang'. An adjustment counts
// only when it lowers the stock, with its sign turned: a qty_delta of -3 needs cost rows adding up
// to 3, while one of +3 is left out.
constexpr Covered kCovered[] = {
    {"SELECT id, qty_base FROM sale_items WHERE product_type = 'barang'", "sale_item_costs",
     "sale_item_id"},
    {"SELECT id, qty_base FROM sale_return_items WHERE product_type = 'barang'",
     "sale_return_item_costs", "sale_return_item_id"},
    {"SELECT id, qty_base FROM purchase_return_items", "purchase_return_item_costs",
     "purchase_return_item_id"},
    {"SELECT id, qty_base FROM stock_usages", "stock_usage_costs", "stock_usage_id"},
    {"SELECT id, -qty_delta AS qty_base FROM stock_adjustments WHERE qty_delta < 0",
     "stock_adjustment_costs", "stock_adjustment_id"}};

// Tables whose REAL columns hold figures of the books, and the columns that may be negative: a
// correction's signed change, discounts (a negative one raises the price) and sale lines whose
// discount passes their gross amount.
constexpr const char* kFigureTables[] = {"products",
                                         "product_units",
                                         "price_tiers",
                                         "inventory_layers",
                                         "sales",
                                         "sale_items",
                                         "pending_sales",
                                         "pending_sale_items",
                                         "purchases",
                                         "purchase_items",
                                         "sale_returns",
                                         "sale_return_items",
                                         "purchase_returns",
                                         "purchase_return_items",
                                         "sale_item_costs",
                                         "sale_return_item_costs",
                                         "purchase_return_item_costs",
                                         "stock_usage_costs",
                                         "stock_adjustment_costs",
                                         "receivables",
                                         "payables",
                                         "receivable_payments",
                                         "payable_payments",
                                         "expenses",
                                         "stock_usages",
                                         "stock_adjustments"};
// Entries are compared whole with "table.column" in unsound_figures, so one that is spelled
// differently exempts nothing and that column's negative values are reported.
constexpr const char* kSignedColumns[] = {
    "stock_adjustments.qty_delta", "sale_items.subtotal",    "sales.subtotal",
    "pending_sale_items.subtotal", "pending_sales.subtotal", "sale_return_items.subtotal",
    "sale_items.discount",         "sales.discount",         "pending_sale_items.discount",
    "pending_sales.discount"};

// Appends to `out` and leaves earlier lines alone, so several queries can share one list. Only the
// first column is read; a query that wants to show more has to join it into that column.
void collect(kv::db::Connection& conn, const std::string& sql, const std::string& label,
             std::vector<std::string>& out) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    out.push_back(label + ": cannot read: " + stmt.error().message);
    return;
  }
  // A step has three outcomes: an error, a false value at the end of the rows, or a row to read.
  // After an error midway, the rows gathered so far stay in the list, followed by the error line.
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      out.push_back(label + ": cannot read: " + row.error().message);
      return;
    }
    if (!*row) break;
    out.push_back(label + ": " + stmt->col_text(0));
  }
}

::testing::AssertionResult none_of(const std::vector<std::string>& offenders, const char* what) {
  if (offenders.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << what << ":";
  for (const auto& line : offenders) failure << "\n  " << line;
  return failure;
}

}  // namespace

// Keeps its own loop because a line is built from three columns, where collect reads one. A read
// error replaces the list, so rows found before it are not returned.
std::vector<std::string> stock_mismatches(kv::db::Connection& conn) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(kMismatchSql);
  if (!stmt) return {"cannot read the stock: " + stmt.error().message};
  for (;;) {
    auto row = stmt->step();
    if (!row) return {"cannot read the stock: " + row.error().message};
    if (!*row) break;
    out.push_back(stmt->col_text(0) + ": layers " + kv::format_shortest(stmt->col_double(1)) +
                  ", stock_base " + kv::format_shortest(stmt->col_double(2)));
  }
  return out;
}

::testing::AssertionResult stock_matches_layers(kv::db::Connection& conn) {
  auto offenders = stock_mismatches(conn);
  if (offenders.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "stock differs from the layers:";
  for (const auto& line : offenders) failure << "\n  " << line;
  return failure;
}

}  // namespace kvtest

namespace kvtest {

// Checks in two passes: first each cost row against its layer and its own arithmetic, then each
// document line against the sum of its cost rows.
std::vector<std::string> cost_mismatches(kv::db::Connection& conn) {
  std::vector<std::string> out;
  for (const char* table : kCostTables) {
    // The LEFT JOIN keeps cost rows whose layer is gone, and they are reported through l.id IS
    // NULL. Tolerances grow with the figure, since doubles lose absolute precision as they grow: a
    // layer cost of 2000000 allows a difference of 0.002, one of 0.5 only 1e-9.
    collect(conn,
            std::string("SELECT c.id FROM ") + table +
                " c LEFT JOIN inventory_layers l ON l.id = c.layer_id WHERE l.id IS NULL "
                "OR ABS(c.unit_cost - l.unit_cost) > 1e-9 * MAX(1, ABS(l.unit_cost)) "
                "OR ABS(c.subtotal_cost - c.qty_base * c.unit_cost) > "
                "1e-6 + 1e-9 * ABS(c.subtotal_cost)",
            table, out);
  }
  // Missing cost rows sum to 0, so an uncovered line is reported as well. For a line of 5, rows of
  // 3 and 2 pass, 3 alone is short by 2, and 3 and 3 are reported for covering too much.
  for (const Covered& c : kCovered) {
    collect(conn,
            std::string("SELECT d.id FROM (") + c.lines_sql +
                ") AS d WHERE ABS(d.qty_base - (SELECT COALESCE(SUM(x.qty_base), 0) FROM " +
                c.costs_table + " x WHERE x." + c.owner_column + " = d.id)) > 1e-6",
            std::string(c.costs_table) + " coverage", out);
  }
  return out;
}

::testing::AssertionResult costs_follow_layers(kv::db::Connection& conn) {
  return none_of(cost_mismatches(conn), "cost rows differ from their layers");
}

// Runs the same query for each debt side. The fragments from debt_sql must name the debt row x and
// its document s, because the text around them uses those aliases.
std::vector<std::string> debt_mismatches(kv::db::Connection& conn) {
  std::vector<std::string> out;
  for (const DebtSide& d : debt_sides()) {
    const DebtSql q = debt_sql(d);
    // The last condition takes payments off the paid figure and adds refunds back. Paid 50 with
    // payments of 30 leaves a down payment of 20 and passes. Paid 100 with payments of 120 and a
    // refund of 20 gives 0 and passes; without the refund it gives -20 and is reported.
    collect(conn,
            "SELECT x.id || ' amount ' || x.amount || ' paid ' || x.paid_amount || ' document "
            "paid ' || s.paid_amount FROM " +
                q.from + " WHERE ABS(x.amount - " + q.owed +
                ") > 1e-4 OR ABS(s.paid_amount - x.paid_amount) > 1e-4 "
                "OR x.paid_amount > x.amount + 1e-4 "
                // A down payment is paid without a payment row; a cash refund of a return
                // takes back what was paid past what is owed.
                "OR x.paid_amount - " +
                q.payments + " + " + q.refunds + " < -1e-4",
            d.debts, out);
  }
  return out;
}

::testing::AssertionResult debts_match_payments(kv::db::Connection& conn) {
  return none_of(debt_mismatches(conn), "debts differ from their documents and payments");
}

// Takes the column names from the schema, so a REAL column added to a listed table is checked
// without a change here. It is held to be non-negative until it is named in kSignedColumns.
std::vector<std::string> unsound_figures(kv::db::Connection& conn) {
  std::vector<std::string> out;
  for (const char* table : kFigureTables) {
    std::vector<std::string> columns;
    // Borrows collect to read names rather than offenders. With an empty label, a column total
    // arrives as ": total".
    collect(conn,
            std::string("SELECT name FROM pragma_table_info('") + table +
                "') WHERE upper(type) = 'REAL'",
            "", columns);
    // Copied, not referenced, because the prefix is cut off in place.
    for (std::string column : columns) {
      column.erase(0, 2);  // the empty label's ": "
      const std::string name = std::string(table) + "." + column;
      bool may_be_negative = false;
      for (const char* c : kSignedColumns) may_be_negative = may_be_negative || name == c;
      // ABS > 1e21 also catches an infinity of either sign. A sales.total of -5 in row 12 reads
      // "sales.total: 12: -5.0", while the same value in sales.discount passes.
      collect(conn,
              "SELECT rowid || ': ' || " + column + " FROM " + table + " WHERE " + column +
                  " IS NOT NULL AND (ABS(" + column + ") > 1e21" +
                  (may_be_negative ? std::string() : " OR " + column + " < -1e-6") + ")",
              name, out);
    }
  }
  return out;
}

::testing::AssertionResult figures_are_sound(kv::db::Connection& conn) {
  return none_of(unsound_figures(conn), "figures out of range");
}

}  // namespace kvtest
