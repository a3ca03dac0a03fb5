// Every statement of every report, planned on a seeded database: the range of a document table
// is an index search, and no statement scans a table of documents, lines, costs, movements,
// payments or expenses whole.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/reports/reports.hpp"
#include "reports/statement_trace.hpp"
#include "support/shop_db.hpp"

namespace {

using kv::reports::ReportParams;

// A little of everything, so that every join has rows to find.
constexpr const char* kSeed = R"SQL(
INSERT INTO customers (id, name) VALUES ('c1', 'Bu Sari');
INSERT INTO suppliers (id, name) VALUES ('sp1', 'PT Sumber');
INSERT INTO products (id, name, sku, product_type, stock_base, min_stock_base)
  VALUES ('p1', 'Gula', 'GL-1', 'barang', 8, 10);
INSERT INTO product_units (id, product_id, unit_name, is_base) VALUES ('u1', 'p1', 'kg', 1);
INSERT INTO sales (id, invoice_no, customer_id, subtotal, total, tax_amount, payment_method,
  created_by, created_at) VALUES ('s1', 'JL-1', 'c1', 3000, 3330, 330, 'tunai', 'x',
  '2024-03-05 10:00:00');
INSERT INTO sale_items (id, sale_id, product_id, product_name, unit_name, product_type, qty,
  qty_base, unit_price, subtotal) VALUES ('si1', 's1', 'p1', 'Gula', 'kg', 'barang', 1, 1, 3000,
  3000);
INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, qty_initial,
  qty_remaining) VALUES ('l1', 'p1', 'purchase', 'pi1', 2000, 10, 8);
INSERT INTO sale_item_costs (id, sale_item_id, layer_id, qty_base, unit_cost, subtotal_cost)
  VALUES ('sc1', 'si1', 'l1', 1, 2000, 2000);
INSERT INTO purchases (id, invoice_no, supplier_id, total, payment_method, created_by,
  created_at) VALUES ('pu1', 'BL-1', 'sp1', 20000, 'kredit', 'x', '2024-03-01 09:00:00');
INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, unit_name, qty,
  qty_base, unit_cost, subtotal) VALUES ('pi1', 'pu1', 'p1', 'u1', 'Gula', 'kg', 10, 10, 2000,
  20000);
INSERT INTO receivables (id, sale_id, customer_id, amount, due_date, created_at)
  VALUES ('r1', 's1', 'c1', 3330, '2024-04-05', '2024-03-05 10:00:00');
INSERT INTO receivable_payments (id, receivable_id, amount, payment_method, paid_at,
  created_by) VALUES ('rp1', 'r1', 1000, 'tunai', '2024-03-06 12:00:00', 'x');
INSERT INTO payables (id, purchase_id, supplier_id, amount, due_date, created_at)
  VALUES ('py1', 'pu1', 'sp1', 20000, '2024-04-01', '2024-03-01 09:00:00');
INSERT INTO payable_payments (id, payable_id, amount, payment_method, paid_at, created_by)
  VALUES ('pp1', 'py1', 5000, 'tunai', '2024-03-02 12:00:00', 'x');
INSERT INTO sale_returns (id, return_no, sale_id, total, created_by, created_at)
  VALUES ('sr1', 'RT-1', 's1', 3000, 'x', '2024-03-07 10:00:00');
INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, product_name,
  unit_name, product_type, qty, qty_base, unit_price, subtotal) VALUES ('sri1', 'sr1', 'si1',
  'p1', 'Gula', 'kg', 'barang', 1, 1, 3000, 3000);
INSERT INTO sale_return_item_costs (id, sale_return_item_id, layer_id, qty_base, unit_cost,
  subtotal_cost) VALUES ('src1', 'sri1', 'l1', 1, 2000, 2000);
INSERT INTO purchase_returns (id, return_no, purchase_id, total, created_by, created_at)
  VALUES ('pr1', 'RT-2', 'pu1', 2000, 'x', '2024-03-08 10:00:00');
INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, product_id,
  product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal) VALUES ('pri1', 'pr1',
  'pi1', 'p1', 'Gula', 'u1', 'kg', 1, 1, 2000, 2000);
INSERT INTO purchase_return_item_costs (id, purchase_return_item_id, layer_id, qty_base,
  unit_cost, subtotal_cost) VALUES ('prc1', 'pri1', 'l1', 1, 2000, 2000);
INSERT INTO stock_movements (id, product_id, qty_base, movement_type, created_at)
  VALUES ('m1', 'p1', 10, 'purchase', '2024-03-01 09:00:00'),
         ('m2', 'p1', -1, 'sale', '2024-03-05 10:00:00');
INSERT INTO expense_categories (id, name) VALUES ('ec1', 'Listrik');
INSERT INTO expenses (id, category_id, amount, expense_date, note)
  VALUES ('e1', 'ec1', 50000, '2024-03-03', 'PLN');
INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason,
  total_cost, created_by, created_at) VALUES ('a1', 'p1', 9, 8, -1, 'rusak', 2000, 'x',
  '2024-03-09 10:00:00');
INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date,
  created_by, created_at) VALUES ('us1', 'p1', 1, 2000, 'e1', '2024-03-09', 'x',
  '2024-03-09 11:00:00');
)SQL";

// Aliases of the tables that grow with the shop's documents (the reports alias every table).
const std::set<std::string> kDocumentAliases = {"s",  "si",   "sic", "sr",   "sri", "src", "pu",
                                                "pi", "pret", "pri", "pric", "sm",  "sa",  "su",
                                                "e",  "r",    "py",  "rp",   "pp"};

// Prefixing the statement with EXPLAIN QUERY PLAN makes SQLite describe how it would run it, so
// the numbered parameters can stay unbound. The result is one text per plan row, in SQLite's
// order. If preparing or stepping fails, the failure is recorded and the lines gathered so far are
// returned.
std::vector<std::string> plan_of(kv::db::Connection& conn, const std::string& sql) {
  std::vector<std::string> lines;
  auto stmt = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  // EXPECT and a plain return, because the ASSERT macros only compile in functions that return
  // void.
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) return lines;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error().message;
    // Two ways out of the loop: the step failed, or it succeeded and says there is no further row.
    if (!row || !*row) break;
    // SQLite's plan rows are id, parent, an unused column and the readable detail; column 3,
    // counted from zero, is that detail.
    lines.push_back(stmt->col_text(3));
  }
  return lines;
}

// One indented line per plan row. The test both prints this text on failure and searches it when a
// term may stand on any row of the plan.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

// The request shapes whose statements differ: plain, searching, with the method filter, with
// low_stock_only.
std::vector<ReportParams> shapes() {
  // The two UTC bounds are the local days' midnights at seven hours ahead of UTC: 1 March 00:00 is
  // 29 February 17:00 (2024 is a leap year), and the end of 31 March is 31 March 17:00. Change the
  // days and the bounds together.
  ReportParams plain;
  plain.date_from = "2024-03-01";
  plain.date_to = "2024-03-31";
  plain.today = "2024-04-15";
  plain.first_day = plain.date_from;
  plain.last_day = plain.date_to;
  plain.from_utc = "2024-02-29 17:00:00";
  plain.until_utc = "2024-03-31 17:00:00";
  // Each shape starts as a copy of the one before, so the filtered one still carries the search
  // pattern and its statements have both conditions at once.
  ReportParams search = plain;
  search.pattern = "%Gula%";
  ReportParams filtered = search;
  filtered.payment_method = "tunai";
  filtered.low_stock_only = true;
  return {plain, search, filtered};
}

TEST(ReportPlans, RangesAreIndexSearchesAndNoDocumentTableIsScanned) {
  kvtest::ShopDb shop;
  shop.exec_unchecked(kSeed);
  auto conn = shop.pool().acquire();
  ASSERT_TRUE(conn);

  // Statements are compared by their full text across all routes and shapes, so one shared by
  // several reports is planned once, and a failure names the route that issued it first.
  std::set<std::string> seen;
  for (const auto& route : kv::reports::report_routes()) {
    for (const ReportParams& params : shapes()) {
      for (const std::string& sql : kvtest::report_statements(conn->get(), route.work, params)) {
        if (!seen.insert(sql).second) continue;
        auto plan = plan_of(conn->get(), sql);
        std::string text = joined(plan);
        for (const std::string& line : plan) {
          // SQLite writes SCAN for a pass over the whole table or index and SEARCH for a lookup
          // that reaches only part of it. rfind with position 0 tests the start of the line alone.
          if (line.rfind("SCAN ", 0) != 0) continue;
          // The word after "SCAN " is the alias. In "SCAN si USING INDEX x" the next space is at
          // 7, so two characters from 5 give "si". In a bare "SCAN s" no space is found, the count
          // becomes huge and substr stops at the end of the line, giving "s".
          const std::string alias = line.substr(5, line.find(' ', 5) - 5);
          // The layers table is not in the alias set because one scan of it is accepted: the one
          // that walks idx_layers_open. With any other index, or none, a scan of "il" fails.
          bool open_layers = alias == "il" && line.find("idx_layers_open") != std::string::npos;
          EXPECT_TRUE(!kDocumentAliases.count(alias) && (alias != "il" || open_layers))
              << route.path << ": " << line << "\n"
              << sql << "\n"
              << text;
        }
        // Each range on a stored timestamp is the index's range.
        for (const char* col : {"created_at", "paid_at"}) {
          // The range is recognised by its exact text, parameter numbers included, and a statement
          // without that text is passed over here. If the reports' range condition is reworded or
          // its parameters are renumbered, this string has to follow.
          if (sql.find(std::string(".") + col + " >= min(?11, ?9)") == std::string::npos) continue;
          // SQLite prints an index's lower bound as "created_at>?" for both > and >=, so this term
          // shows that the range narrows the index search. A condition tested row by row after the
          // lookup is not printed in the plan.
          EXPECT_NE(text.find(std::string(col) + ">?"), std::string::npos)
              << route.path << ": no index range on " << col << "\n"
              << sql << "\n"
              << text;
        }
        // Here the column is wrapped in date(), so the check goes by the index's name and not by a
        // column term. The name is a prefix: whichever expense index the planner picks will do, as
        // long as it uses one.
        if (sql.find("date(e.expense_date) BETWEEN") != std::string::npos) {
          EXPECT_NE(text.find("USING INDEX idx_expenses_"), std::string::npos) << route.path << "\n"
                                                                               << sql << "\n"
                                                                               << text;
        }
      }
    }
  }
  // Without a floor the test would pass when no statement was collected, since the checks above
  // all sit inside the loops. Only distinct texts count, so at least 31 different statements must
  // have been planned.
  EXPECT_GT(seen.size(), 30u);
}

}  // namespace
