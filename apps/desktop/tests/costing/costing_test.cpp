// The costing engine over a real database file: consuming oldest first, giving back, removing
// source layers and return costing, each run inside one transaction the way a document runs it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/db/transaction.hpp"
#include "core/util/number.hpp"
#include "support/shop_db.hpp"
#include "support/stock_invariant.hpp"

namespace {

using kv::Status;
using kv::db::Connection;
using Rows = std::vector<std::string>;
namespace costing = kv::costing;

// One product P1 (buying price 2500, stock 12) and the owner rows the cost rows name: sold
// lines S1 (10) and S2 (5), purchased lines PI1 and PI2 (12 each), sale return lines R1 (of S1)
// and R2 (of S2), purchase return line PR1 (of PI2), a usage U1 and a correction ADJ1. Their
// parents are left out: nothing here reads them.
constexpr const char* kOwners = R"SQL(
INSERT INTO products (id, name, product_type, price_buy_base, stock_base)
  VALUES ('P1', 'Gula', 'barang', 2500, 12);
INSERT INTO sale_items (id, sale_id, product_id, product_name, unit_name, product_type, qty,
  qty_base, unit_price, subtotal) VALUES
  ('S1', 's', 'P1', 'Gula', 'kg', 'barang', 10, 10, 3000, 30000),
  ('S2', 's', 'P1', 'Gula', 'kg', 'barang', 5, 5, 3000, 15000);
INSERT INTO purchase_items (id, purchase_id, product_id, unit_id, product_name, unit_name, qty,
  qty_base, unit_cost, subtotal) VALUES
  ('PI1', 'pu', 'P1', 'u', 'Gula', 'kg', 12, 12, 2500, 30000),
  ('PI2', 'pu', 'P1', 'u', 'Gula', 'kg', 12, 12, 2500, 30000);
INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, product_name,
  unit_name, product_type, qty, qty_base, unit_price, subtotal) VALUES
  ('R1', 'sr', 'S1', 'P1', 'Gula', 'kg', 'barang', 5, 5, 3000, 15000),
  ('R2', 'sr', 'S2', 'P1', 'Gula', 'kg', 'barang', 2, 2, 3000, 6000);
INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, product_id,
  product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal)
  VALUES ('PR1', 'pr', 'PI2', 'P1', 'Gula', 'u', 'kg', 8, 8, 2500, 20000);
INSERT INTO stock_usages (id, product_id, qty_base, total_cost, expense_id, expense_date,
  created_by) VALUES ('U1', 'P1', 2, 2000, 'e', '2024-01-05', 'u1');
INSERT INTO stock_adjustments (id, product_id, qty_before, qty_after, qty_delta, reason,
  created_by) VALUES ('ADJ1', 'P1', 12, 11, -1, 'rusak', 'u1');
)SQL";

// A layer row of P1 for the fixture SQL.
std::string layer(const std::string& id, double cost, double initial, double remaining,
                  const std::string& at, const std::string& source = "'purchase', NULL") {
  // `source` stands for two SQL values, source_type and source_id, and is spliced in unquoted, so
  // callers bring their own quotes, as in "'purchase', 'PI1'". The closing semicolon lets several
  // rows be joined into one script. std::to_string writes six decimals, enough for 11.99995.
  return "INSERT INTO inventory_layers (id, product_id, source_type, source_id, unit_cost, "
         "qty_initial, qty_remaining, created_at) VALUES ('" +
         id + "', 'P1', " + source + ", " + std::to_string(cost) + ", " + std::to_string(initial) +
         ", " + std::to_string(remaining) + ", '" + at + "');";
}

// A cost row of the fixture SQL.
std::string cost_row(const std::string& table, const std::string& owner_column,
                     const std::string& owner, const std::string& layer_id, double qty,
                     double cost) {
  // The row id is built from table, owner and layer, so one owner may name a layer only once per
  // table. The subtotal is worked out here: 6 at 1000 gives 6000.
  return "INSERT INTO " + table + " (id, " + owner_column +
         ", layer_id, qty_base, unit_cost, subtotal_cost) VALUES ('" + table + owner + layer_id +
         "', '" + owner + "', '" + layer_id + "', " + std::to_string(qty) + ", " +
         std::to_string(cost) + ", " + std::to_string(qty * cost) + ");";
}

// Written with the largest part first, these times sort as text in the order they happened. kT1 is
// the oldest; layers that share it test how ties are settled.
const std::string kT1 = "2024-01-01 08:00:00";
const std::string kT2 = "2024-01-02 08:00:00";
const std::string kT3 = "2024-01-03 08:00:00";

using Work = std::function<Status(Connection&)>;

// One scenario for run_case, which seeds a new database, runs `work` and compares what is left.
// The table fills the fields by position, so their order must not change. An empty `failure` means
// the work has to succeed; a failing case leaves the later fields at their defaults, as they are
// not looked at.
struct Case {
  const char* what;
  std::string layers;  // fixture SQL: layers and cost rows
  // Gets the transaction's connection and must do all its work on it, or the rollback would not
  // cover it.
  Work work;           // the document's calls, in one transaction
  // Failure: its text (a part of it for database texts) and status; the document is rolled
  // back and nothing may have changed.
  std::optional<std::string> failure;
  // Read only together with `failure`; the succeeding cases pass 0 to reach the fields behind it.
  int status = 0;
  // Compared in full, as are the cost rows: an empty list means that no row may be left, not that
  // the rows go unchecked.
  Rows layers_after = {};  // label|unit_cost|qty_initial|qty_remaining, in insertion order
  Rows costs_after = {};   // table|owner|layer label|qty_base|unit_cost|subtotal_cost
  std::optional<std::string> stock_after = {};
};

// A layer's fixture id, or "new <source_type> <source_id>" for one the engine opened.
constexpr const char* kLabel =
    "CASE WHEN length(l.id) = 36 THEN 'new ' || l.source_type || ' ' || l.source_id "
    "ELSE l.id END";

Rows layers_now(kvtest::ShopDb& db) {
  // Ordering by rowid puts layers the engine opened after those of the fixture, whatever their ids
  // or times. The label hides the generated id, which differs from run to run.
  return db.rows(std::string("SELECT ") + kLabel +
                 ", l.unit_cost, l.qty_initial, l.qty_remaining "
                 "FROM inventory_layers l ORDER BY l.rowid");
}

Rows costs_now(kvtest::ShopDb& db) {
  // Builds one query over all five cost tables, so a row written to the wrong table shows up as
  // well.
  std::string sql;
  // The tables differ only in the name of the owner column; the other columns are shared, which is
  // what makes the union possible.
  const std::pair<const char*, const char*> tables[] = {
      {"sale_item_costs", "sale_item_id"},
      {"sale_return_item_costs", "sale_return_item_id"},
      {"purchase_return_item_costs", "purchase_return_item_id"},
      {"stock_usage_costs", "stock_usage_id"},
      {"stock_adjustment_costs", "stock_adjustment_id"}};
  for (const auto& [table, owner] : tables) {
    if (!sql.empty()) sql += " UNION ALL ";
    // The LEFT JOIN keeps cost rows whose layer is gone. For those the label is NULL and COALESCE
    // falls back to the stored layer_id, so a dangling row is seen and not lost.
    sql += std::string("SELECT '") + table + "', c." + owner + ", COALESCE(" + kLabel +
           ", c.layer_id), c.qty_base, c.unit_cost, c.subtotal_cost FROM " + table +
           " c LEFT JOIN inventory_layers l ON l.id = c.layer_id";
  }
  // Sorted by table, owner and layer label, so expected rows must be listed in that order and not
  // in the order they were written.
  return db.rows("SELECT * FROM (" + sql + ") ORDER BY 1, 2, 3");
}

// Runs the work in one transaction: committed when it succeeds, rolled back when it fails.
Status run_document(kvtest::ShopDb& db, const Work& work) {
  // Failing to get a connection or to begin is returned like a failure of the document. The
  // transaction is declared after the connection and is therefore destroyed before it.
  auto conn = db.pool().acquire();
  if (!conn) return std::move(conn).error();
  auto tx = kv::db::Transaction::begin(conn->get());
  if (!tx) return std::move(tx).error();
  Status done = work(tx->conn());
  // Commit is reached on success only. After a failure the transaction goes out of scope
  // uncommitted, and that is what undoes the work. A commit that fails becomes the result.
  if (done) KV_TRY(tx->commit());
  return done;
}

void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  // Each case has a database of its own, so the cases do not depend on their order.
  kvtest::ShopDb db;
  // The seed names parents that do not exist, such as sale 's', so it goes in through
  // exec_unchecked. During the work foreign keys do hold, as the cases expecting a FOREIGN KEY
  // failure show.
  db.exec_unchecked(kOwners + c.layers);
  // Taken after seeding and before the work: it is the state a failed document has to return to.
  Rows before = db.dump();

  Status done = run_document(db, c.work);

  if (c.failure) {
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find(*c.failure), std::string::npos) << done.error().message;
    EXPECT_EQ(done.error().status, c.status);
    // Compares the whole dump and not only layers and costs, so a leftover in any dumped table
    // fails the case.
    EXPECT_EQ(db.dump(), before);
    return;
  }
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(layers_now(db), c.layers_after);
  EXPECT_EQ(costs_now(db), c.costs_after);
  // The stock is compared only where a case states it; most of the engine's calls leave that
  // figure to the document.
  if (c.stock_after) {
    EXPECT_EQ(db.one("SELECT stock_base FROM products WHERE id = 'P1'"), *c.stock_after);
  }
}

Work sale_line(const char* item, double qty) {
  return [=](Connection& conn) {
    // The callback makes the refusal text from what the layers held for this line. In the case
    // with 5 in stock, S1 takes 4 first, so S2 asking for 2 is told 1. `item` is captured as a
    // pointer, so it has to outlive the Work; the callers pass literals.
    return costing::consume_fifo_for_sale_item(conn, "P1", item, qty, [](double held) {
      return "short, the layers held " + kv::format_shortest(held);
    });
  };
}

Work steps(std::vector<Work> works) {
  return [works = std::move(works)](Connection& conn) -> Status {
    // Stops at the first failure, so later steps do not run and run_document gets that error to
    // roll back on.
    for (const Work& w : works) KV_TRY(w(conn));
    return kv::Ok{};
  };
}

TEST(Costing, OperationsOnLayersAndCostRows) {
  // 15 in stock, A being the older. A sale of 12 therefore empties A and takes 2 from B.
  const std::string two_layers = layer("A", 1000, 10, 10, kT1) + layer("B", 1200, 5, 5, kT2);
  // The state after S1 sold 10: both layers at 0, with cost rows of 6 from A and 4 from B.
  // Returning 5 of the 10 gives each layer half of its share, 3 and 2, although nothing remained
  // in either.
  const std::string sold_from_a_and_b =
      layer("A", 1000, 6, 0, kT1) + layer("B", 1200, 4, 0, kT2) +
      cost_row("sale_item_costs", "sale_item_id", "S1", "A", 6, 1000) +
      cost_row("sale_item_costs", "sale_item_id", "S1", "B", 4, 1200);
  // These two tie a layer to its line or correction. The removal calls look for the layer by this
  // source, not by its id.
  const std::string purchase_layer = "'purchase', 'PI1'";
  const std::string plus_layer = "'adjustment', 'ADJ1'";

  // Quantities and costs are read back as SQLite reals, hence "10.0" for a whole number. Where a
  // layer may pass its bounds the expected figures say so: undoing a return of 3 from a layer
  // holding 1 leaves -2, and giving back a usage of 2 to a full layer of 10 leaves 12.
  const std::vector<Case> cases = {
      {"a sale line splits across two layers at their own costs",
       two_layers,
       sale_line("S1", 12),
       {},
       0,
       {"A|1000.0|10.0|0.0", "B|1200.0|5.0|3.0"},
       {"sale_item_costs|S1|A|10.0|1000.0|10000.0", "sale_item_costs|S1|B|2.0|1200.0|2400.0"}},
      {"a later line short of stock rolls the whole document back",
       layer("A", 1000, 3, 3, kT1) + layer("B", 1200, 2, 2, kT2),
       steps({sale_line("S1", 4), sale_line("S2", 2)}), "short, the layers held 1", 400},
      {"a shortfall within 1e-6 is none",
       layer("A", 1000, 3, 3, kT1),
       sale_line("S1", 3.0000005),
       {},
       0,
       {"A|1000.0|3.0|0.0"},
       {"sale_item_costs|S1|A|3.0|1000.0|3000.0"}},
      {"exhausted and negative layers are skipped",
       layer("A", 1000, 5, 0, kT1) + layer("N", 900, 5, -1, kT1) + layer("C", 1200, 5, 5, kT3),
       sale_line("S1", 2),
       {},
       0,
       {"A|1000.0|5.0|0.0", "N|900.0|5.0|-1.0", "C|1200.0|5.0|3.0"},
       {"sale_item_costs|S1|C|2.0|1200.0|2400.0"}},
      {"layers of one second are taken in the order they were made, not by id",
       layer("zz", 1000, 3, 3, kT1) + layer("aa", 1200, 3, 3, kT1),
       sale_line("S1", 4),
       {},
       0,
       {"zz|1000.0|3.0|0.0", "aa|1200.0|3.0|2.0"},
       {"sale_item_costs|S1|aa|1.0|1200.0|1200.0", "sale_item_costs|S1|zz|3.0|1000.0|3000.0"}},
      {"a new layer joins the end of the queue",
       layer("A", 1000, 2, 2, kT1),
       steps({[](Connection& conn) -> Status {
                // add_layer answers the new layer's id. The step has no use for it and turns the
                // result into a plain Status, passing an error on.
                auto id = costing::add_layer(conn, "P1", costing::LayerSource::adjustment, "ADJ1",
                                             1500, 4);
                if (!id) return std::move(id).error();
                return kv::Ok{};
              },
              [](Connection& conn) {
                // Takes the line's total and not a unit price: 30000 over 12 gives the unit cost
                // 2500 expected below.
                return costing::record_purchase_layer(conn, "P1", "PI1", 12, 30000);
              },
              [](Connection& conn) {
                // A quantity of 0 succeeds without opening a layer, so PI2 is missing from the
                // expected layers and no unit cost has to be divided out of it.
                return costing::record_purchase_layer(conn, "P1", "PI2", 0, 100);
              },
              sale_line("S1", 3)}),
       {},
       0,
       {"A|1000.0|2.0|0.0", "new adjustment ADJ1|1500.0|4.0|3.0",
        "new purchase PI1|2500.0|12.0|12.0"},
       {"sale_item_costs|S1|A|2.0|1000.0|2000.0",
        "sale_item_costs|S1|new adjustment ADJ1|1.0|1500.0|1500.0"}},
      {"giving back a sale line restores its own slices, once",
       two_layers,
       steps({sale_line("S1", 12), sale_line("S2", 2),
              [](Connection& conn) { return costing::release_sale_item_costs(conn, "S1"); },
              [](Connection& conn) { return costing::release_sale_item_costs(conn, "S1"); }}),
       {},
       0,
       {"A|1000.0|10.0|10.0", "B|1200.0|5.0|3.0"},
       {"sale_item_costs|S2|B|2.0|1200.0|2400.0"}},
      {"a purchase return line gives back and drops its rows",
       layer("A", 1000, 10, 6, kT1) +
           cost_row("purchase_return_item_costs", "purchase_return_item_id", "PR1", "A", 4, 1000),
       [](Connection& conn) { return costing::release_purchase_return_item_costs(conn, "PR1"); },
       {},
       0,
       {"A|1000.0|10.0|10.0"},
       {}},
      {"usage and correction give back and keep their rows for the cascade",
       two_layers + cost_row("stock_usage_costs", "stock_usage_id", "U1", "A", 2, 1000) +
           cost_row("stock_adjustment_costs", "stock_adjustment_id", "ADJ1", "B", 1, 1200),
       steps({[](Connection& conn) { return costing::give_back_usage_costs(conn, "U1"); },
              [](Connection& conn) { return costing::give_back_adjustment_costs(conn, "ADJ1"); }}),
       {},
       0,
       {"A|1000.0|10.0|12.0", "B|1200.0|5.0|6.0"},
       {"stock_adjustment_costs|ADJ1|B|1.0|1200.0|1200.0",
        "stock_usage_costs|U1|A|2.0|1000.0|2000.0"}},
      {"undoing a sale return takes its slices out without a floor and drops its own layer",
       layer("A", 1000, 6, 1, kT1) + layer("SRL", 2500, 2, 2, kT2, "'sale_return', 'R1'") +
           cost_row("sale_return_item_costs", "sale_return_item_id", "R1", "A", 3, 1000) +
           cost_row("sale_return_item_costs", "sale_return_item_id", "R1", "SRL", 2, 2500),
       [](Connection& conn) { return costing::undo_sale_return_item_costs(conn, "R1"); },
       {},
       0,
       {"A|1000.0|6.0|-2.0"},
       {}},
      {"undoing a sale return whose own layer was sold from again is refused by the database",
       layer("SRL", 2500, 2, 1, kT2, "'sale_return', 'R1'") +
           cost_row("sale_return_item_costs", "sale_return_item_id", "R1", "SRL", 2, 2500) +
           cost_row("sale_item_costs", "sale_item_id", "S2", "SRL", 1, 2500),
       [](Connection& conn) { return costing::undo_sale_return_item_costs(conn, "R1"); },
       "FOREIGN KEY constraint failed", 500},
      {"an untouched purchase layer is removed and the stock lowered",
       layer("L", 2500, 12, 12, kT1, purchase_layer),
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 12); },
       {},
       0,
       {},
       {},
       "0.0"},
      {"a purchase layer within 1e-4 counts as untouched; the stock stops at 0",
       layer("L", 2500, 12, 11.99995, kT1, purchase_layer) +
           "UPDATE products SET stock_base = 5 WHERE id = 'P1';",
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 12); },
       {},
       0,
       {},
       {},
       "0.0"},
      {"a line without a layer still lowers the stock",
       "",
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 5); },
       {},
       0,
       {},
       {},
       "7.0"},
      {"a touched purchase layer is refused with both quantities",
       layer("L", 2500, 12, 11.9, kT1, purchase_layer),
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 12); },
       "Stok dari pembelian ini sudah terpakai (tersisa 11.9000 dari 12.0000)", 400},
      {"a purchase line with a purchase return is refused before its layer is looked at",
       layer("L", 2500, 12, 12, kT1, purchase_layer) +
           "INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, "
           "product_id, product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal) "
           "VALUES ('PR9', 'pr', 'PI1', 'P1', 'Gula', 'u', 'kg', 0.5, 0.5, 2500, 1250);",
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 12); },
       "Item sudah memiliki retur pembelian", 400},
      {"a layer back at its initial quantity but named by cost rows stays",
       layer("L", 2500, 12, 12, kT1, purchase_layer) +
           cost_row("sale_item_costs", "sale_item_id", "S1", "L", 2, 2500),
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 12); },
       "FOREIGN KEY constraint failed", 400},
      {"an untouched plus correction layer is removed, the stock left to the caller",
       layer("L", 1500, 5, 4.99995, kT1, plus_layer),
       [](Connection& conn) { return costing::remove_adjustment_layer(conn, "ADJ1"); },
       {},
       0,
       {},
       {},
       "12.0"},
      {"a touched plus correction layer is refused", layer("L", 1500, 5, 4.9, kT1, plus_layer),
       [](Connection& conn) { return costing::remove_adjustment_layer(conn, "ADJ1"); },
       std::string(costing::kPlusAdjustmentUsedText), 400},
      {"a sale return goes back to the sold layers in proportion, even layers at 0",
       sold_from_a_and_b,
       [](Connection& conn) { return costing::return_sale_item_to_layers(conn, "S1", "R1", 5); },
       {},
       0,
       {"A|1000.0|6.0|3.0", "B|1200.0|4.0|2.0"},
       {"sale_item_costs|S1|A|6.0|1000.0|6000.0", "sale_item_costs|S1|B|4.0|1200.0|4800.0",
        "sale_return_item_costs|R1|A|3.0|1000.0|3000.0",
        "sale_return_item_costs|R1|B|2.0|1200.0|2400.0"}},
      {"a returned line without cost rows opens a sale_return layer at the buying price",
       layer("A", 1000, 5, 5, kT1),
       [](Connection& conn) { return costing::return_sale_item_to_layers(conn, "S2", "R2", 2); },
       {},
       0,
       {"A|1000.0|5.0|5.0", "new sale_return R2|2500.0|2.0|2.0"},
       {"sale_return_item_costs|R2|new sale_return R2|2.0|2500.0|5000.0"}},
      {"a purchase return takes its own layer first, then the others newest first",
       layer("O1", 1000, 10, 10, kT1) + layer("OWN", 2500, 12, 5, kT2, "'purchase', 'PI2'") +
           layer("O2", 1200, 2, 2, kT3) + layer("O3", 1300, 4, 0, kT3),
       [](Connection& conn) {
         // The 8 are made up of 5 from OWN, then 2 from O2 and 1 from O1. O3 is as new as O2 but
         // holds nothing, so it is passed over and gets no cost row.
         return costing::consume_layers_for_purchase_return(conn, "PI2", "P1", "PR1", 8);
       },
       {},
       0,
       {"O1|1000.0|10.0|9.0", "OWN|2500.0|12.0|0.0", "O2|1200.0|2.0|0.0", "O3|1300.0|4.0|0.0"},
       {"purchase_return_item_costs|PR1|O1|1.0|1000.0|1000.0",
        "purchase_return_item_costs|PR1|O2|2.0|1200.0|2400.0",
        "purchase_return_item_costs|PR1|OWN|5.0|2500.0|12500.0"}},
      {"a purchase return beyond the layers is refused with the shortfall",
       layer("O1", 1000, 10, 2.5, kT1) + layer("OWN", 2500, 12, 5, kT2, "'purchase', 'PI2'"),
       [](Connection& conn) {
         // OWN holds 5 and O1 2.5, together 7.5 of the 8 wanted, hence the shortfall of 0.5000.
         // The layers already walked are restored by the rollback.
         return costing::consume_layers_for_purchase_return(conn, "PI2", "P1", "PR1", 8);
       },
       "Stok layer tidak cukup untuk retur pembelian (kurang 0.5000)", 400},
  };
  for (const Case& c : cases) run_case(c);
}

// The walk the corrections and usage build on: it lowers the layers and hands back the slices,
// their total and the rest; the cost rows come later, under the caller's own owner row.
TEST(Costing, OldestFirstWalkAnswersSlicesTotalAndRest) {
  kvtest::ShopDb db;
  db.exec_unchecked(kOwners + layer("A", 1000, 10, 10, kT1) + layer("B", 1200, 5, 5, kT2));
  Status done = run_document(db, [](Connection& conn) -> Status {
    // Asks for 17 of the 15 held. Running short is no error of this call: it empties the layers,
    // reports the rest and leaves the decision to the caller.
    auto taken = costing::consume_oldest_first(conn, "P1", 17);
    if (!taken) return std::move(taken).error();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // a Status.
    EXPECT_EQ(taken->slices.size(), 2u);
    // 10 at 1000 plus 5 at 1200. The missing 2 add nothing to the total.
    EXPECT_DOUBLE_EQ(taken->total_cost, 16000);
    EXPECT_DOUBLE_EQ(taken->rest, 2);
    EXPECT_TRUE(taken->short_of_stock());
    EXPECT_EQ(costing::usage_shortfall_text(taken->rest),
              "Stok layer tidak cukup untuk pemakaian (kurang 2.0000)");
    // Writes the two slices although the walk ran short, so the test can see that the rows cover
    // 15 and not the 17 asked for.
    return costing::write_cost_rows(conn, costing::CostTable::stock_usage, "U1", taken->slices);
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(layers_now(db), (Rows{"A|1000.0|10.0|0.0", "B|1200.0|5.0|0.0"}));
  EXPECT_EQ(costs_now(db), (Rows{"stock_usage_costs|U1|A|10.0|1000.0|10000.0",
                                 "stock_usage_costs|U1|B|5.0|1200.0|6000.0"}));
}

TEST(Costing, EstimateAndLayerStockOnlyRead) {
  kvtest::ShopDb db;
  // N and E share their time with A but hold -1 and 0, so both reads have to deal with layers that
  // have nothing to give.
  db.exec_unchecked(kOwners + layer("A", 1000, 10, 10, kT1) + layer("B", 1200, 5, 5, kT2) +
                    layer("N", 900, 5, -1, kT1) + layer("E", 800, 5, 0, kT1));
  Rows before = db.dump();
  auto conn = db.pool().acquire();
  ASSERT_TRUE(conn);
  // 12 costs 10 * 1000 + 2 * 1200 = 12400. 20 is more than the layers hold and stops at 16000.
  // Zero and negative quantities cost nothing. The costs of N and E, 900 and 800, enter none of
  // the sums.
  struct Case {
    double qty;
    double cost;
  };
  // Past the layers the estimate covers what they hold: 10 * 1000 + 5 * 1200.
  for (const Case& c : {Case{12, 12400}, Case{20, 16000}, Case{0, 0}, Case{-1, 0}}) {
    auto cost = costing::estimate_cost(conn->get(), "P1", c.qty);
    ASSERT_TRUE(cost) << cost.error().message;
    EXPECT_DOUBLE_EQ(*cost, c.cost) << c.qty;
  }
  // An unknown product is answered with 0 and not with an error.
  auto unknown = costing::estimate_cost(conn->get(), "nope", 5);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, 0);
  // The negative remainder of N lowers what a sale may take.
  auto stock = costing::layer_stock(conn->get(), "P1");
  ASSERT_TRUE(stock);
  // 10 + 5 - 1 + 0 = 14, one less than the 15 the estimate draws on, since that skips N instead of
  // subtracting it.
  EXPECT_DOUBLE_EQ(*stock, 14);
  auto none = costing::layer_stock(conn->get(), "nope");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  // Neither read may leave a trace, even though both ran outside a transaction that could have
  // been rolled back.
  EXPECT_EQ(db.dump(), before);
}

TEST(Costing, MovementRows) {
  kvtest::ShopDb db;
  // Adds the user u1, whom both movements name in created_by.
  db.exec_unchecked(std::string(kOwners) +
                    "INSERT INTO users (id, username, password_hash, name, role) "
                    "VALUES ('u1', 'kasir', 'x', 'Kasir', 'kasir');");
  Status done = run_document(
      db, steps({[](Connection& conn) {
                   // The quantity is stored with the sign it is given. The sale below passes +3
                   // and keeps it, so the direction is the caller's business and is not derived
                   // from the movement type.
                   return costing::write_movement(conn, "P1", -2.5, costing::MovementType::return_,
                                                  "PR-doc", "Retur pembelian", "u1");
                 },
                 [](Connection& conn) {
                   // A missing note is stored as NULL, which the row text shows as <null>.
                   return costing::write_movement(conn, "P1", 3, costing::MovementType::sale,
                                                  "S-doc", std::nullopt, "u1");
                 }}));
  ASSERT_TRUE(done) << done.error().message;
  // Id and time differ on each run, so only the id's length of 36 and the presence of a time are
  // checked.
  EXPECT_EQ(
      db.rows("SELECT product_id, qty_base, movement_type, reference_id, note, created_by, "
              "length(id), created_at IS NOT NULL FROM stock_movements ORDER BY rowid"),
      (Rows{"P1|-2.5|return|PR-doc|Retur pembelian|u1|36|1", "P1|3.0|sale|S-doc|<null>|u1|36|1"}));
}

Work add_stock(double qty) {
  return [=](Connection& conn) -> Status {
    // Changes the stored figure by an amount instead of setting it, so the steps add up. COALESCE
    // counts a missing stock as 0; without it, NULL plus a quantity would stay NULL. There is no
    // floor at 0.
    auto done = conn.execute(
        "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = 'P1'", qty);
    if (!done) return std::move(done).error();
    return kv::Ok{};
  };
}

// Each document step pairs its layer work with its stock change as the documents do; after
// every one the stock figure still equals what the layers hold.
TEST(Costing, StockFollowsTheLayersThroughEveryDocumentStep) {
  kvtest::ShopDb db;
  // The opening layer holds the 12 that the seed gives as stock_base, so figure and layers agree
  // before the first step.
  db.exec_unchecked(kOwners + layer("OPEN", 2000, 12, 12, kT1, "'opening', NULL"));
  // The order matters: every step works on what the earlier ones left. The stock runs 12, 24, 14,
  // 19, 11, 9, 12 up to the correction, then 9, 11, 19, 14, 24 and 12 as the documents are undone.
  // Deleting the purchase has no add_stock of its own, because remove_purchase_item_layer lowers
  // the stock itself.
  const std::vector<std::pair<const char*, Work>> documents = {
      {"purchase", steps({[](Connection& conn) {
                            return costing::record_purchase_layer(conn, "P1", "PI1", 12, 30000);
                          },
                          add_stock(12)})},
      {"sale", steps({sale_line("S1", 10), add_stock(-10)})},
      {"sale return", steps({[](Connection& conn) {
                               // S1 was sold from OPEN alone, the oldest layer, so all 5 go back
                               // there and raise it from 2 to 7.
                               return costing::return_sale_item_to_layers(conn, "S1", "R1", 5);
                             },
                             add_stock(5)})},
      {"purchase return", steps({[](Connection& conn) {
                                   // PI2 has no layer in this run, so the 8 come from the newest
                                   // one, that of PI1, which falls from 12 to 4.
                                   return costing::consume_layers_for_purchase_return(
                                       conn, "PI2", "P1", "PR1", 8);
                                 },
                                 add_stock(-8)})},
      {"usage", steps({[](Connection& conn) -> Status {
                         // Takes 2 from OPEN, the oldest layer, and writes the cost rows that the
                         // later give-back reads.
                         auto taken = costing::consume_oldest_first(conn, "P1", 2);
                         if (!taken) return std::move(taken).error();
                         return costing::write_cost_rows(conn, costing::CostTable::stock_usage,
                                                         "U1", taken->slices);
                       },
                       add_stock(-2)})},
      {"plus correction", steps({[](Connection& conn) -> Status {
                                   // Nothing is taken from this layer before the next step removes
                                   // it, as a touched correction layer would be refused.
                                   auto id = costing::add_layer(conn, "P1",
                                                                costing::LayerSource::adjustment,
                                                                "ADJ1", 1500, 3);
                                   if (!id) return std::move(id).error();
                                   return kv::Ok{};
                                 },
                                 add_stock(3)})},
      {"plus correction reversed",
       steps({[](Connection& conn) { return costing::remove_adjustment_layer(conn, "ADJ1"); },
              add_stock(-3)})},
      {"usage reverted",
       steps({[](Connection& conn) { return costing::give_back_usage_costs(conn, "U1"); },
              add_stock(2)})},
      {"purchase return undone", steps({[](Connection& conn) {
                                          // Brings PI1's layer from 4 back to 12. This has to come
                                          // before the purchase is deleted, which needs that layer
                                          // untouched and named by no cost row.
                                          return costing::release_purchase_return_item_costs(conn,
                                                                                             "PR1");
                                        },
                                        add_stock(8)})},
      {"sale return undone",
       steps({[](Connection& conn) { return costing::undo_sale_return_item_costs(conn, "R1"); },
              add_stock(-5)})},
      {"sale deleted",
       steps({[](Connection& conn) { return costing::release_sale_item_costs(conn, "S1"); },
              add_stock(10)})},
      {"purchase deleted",
       [](Connection& conn) { return costing::remove_purchase_item_layer(conn, "PI1", "P1", 12); }},
  };
  // Used for the checks alone. run_document takes its own connection from the pool, so the checks
  // see what each step committed.
  auto conn = db.pool().acquire();
  ASSERT_TRUE(conn);
  for (const auto& [what, work] : documents) {
    Status done = run_document(db, work);
    // Stops the test at the first failed step, since the later ones would start from the wrong
    // state.
    ASSERT_TRUE(done) << what << ": " << done.error().message;
    // Checked after every step, so a mismatch is reported at the document that caused it and
    // cannot be evened out by a later one.
    EXPECT_TRUE(kvtest::stock_matches_layers(conn->get())) << "after the " << what;
  }
  // Every document undone: the opening layer alone, whole again.
  EXPECT_EQ(layers_now(db), (Rows{"OPEN|2000.0|12.0|12.0"}));

  // Breaks the agreement on purpose: the check has to report 12 against 11, which shows that its
  // silence in the loop means something.
  db.exec("UPDATE products SET stock_base = 11 WHERE id = 'P1'");
  EXPECT_EQ(kvtest::stock_mismatches(conn->get()), (Rows{"P1: layers 12, stock_base 11"}));
}

}  // namespace
