/*
 * Creates, rewrites and deletes returns of purchased goods, keeping the return's rows, the product
 * stock, the cost layers, the stock movements and the purchase's money in step within one
 * transaction per call. Creation checks every line first and then writes them all. An edit undoes
 * the stored lines and then checks and writes the new ones one by one; deletion undoes and
 * removes. Quantities come in the unit of the bought line, while stock and layers work in base
 * units. Money is settled through the shared return code, which gets its purchase statements from
 * kPurchaseMoney.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/costing/costing.hpp"
#include "core/db/document_number.hpp"
#include "core/db/transaction.hpp"
#include "core/purchases/purchase_lines.hpp"
#include "core/returns/return_lines.hpp"
#include "core/returns/return_money.hpp"
#include "core/returns/return_reads.hpp"
#include "core/returns/returns.hpp"
#include "core/stock/common.hpp"
#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::returns {

namespace {

using detail::first_row;
using detail::run;
using detail::running;
using detail::RunningSums;

constexpr std::string_view kPurchaseSql =
    "SELECT payment_method, paid_amount FROM purchases WHERE id = ?";
constexpr std::string_view kReturnPurchaseSql =
    "SELECT purchase_id FROM purchase_returns WHERE id = ?";
// Matching the purchase as well as the line keeps an item of another purchase out of this return.
constexpr std::string_view kBoughtLineSql =
    "SELECT id, product_id, product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal "
    "FROM purchase_items WHERE id = ? AND purchase_id = ?";
// Sums over every stored return of the line, the one being edited too, so an edit has to delete
// its old lines before it checks new ones.
constexpr std::string_view kReturnedSql =
    "SELECT COALESCE(SUM(qty), 0.0) FROM purchase_return_items WHERE purchase_item_id = ?";
constexpr std::string_view kInsertReturnSql =
    "INSERT INTO purchase_returns (id, return_no, purchase_id, total, note, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertLineSql =
    "INSERT INTO purchase_return_items (id, purchase_return_id, purchase_item_id, product_id, "
    "product_name, unit_id, unit_name, qty, qty_base, unit_cost, subtotal) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kLowerStockSql =
    "UPDATE products SET stock_base = stock_base - ? WHERE id = ?";
// COALESCE lets a product with a NULL stock_base take goods back; NULL plus a number would stay
// NULL.
constexpr std::string_view kRaiseStockSql =
    "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = ?";
constexpr std::string_view kUpdateReturnSql = "UPDATE purchase_returns SET note = ? WHERE id = ?";
// The line ids are needed to find the layer slices each line took, so this has to run before the
// lines are deleted.
constexpr std::string_view kStoredLinesSql =
    "SELECT id, product_id, qty_base FROM purchase_return_items WHERE purchase_return_id = ?";
constexpr std::string_view kDeleteLinesSql =
    "DELETE FROM purchase_return_items WHERE purchase_return_id = ?";
constexpr std::string_view kDeleteReturnSql = "DELETE FROM purchase_returns WHERE id = ?";

constexpr std::string_view kReturnNote = "Retur pembelian";
constexpr std::string_view kUndoNote = "Batalkan retur pembelian";

// `qty` counts the unit bought in and `qty_base` the product's base unit: 2 boxes of 12 are qty 2
// and qty_base 24.
struct BoughtLine {
  std::string id;
  std::string product_id;
  std::string product_name;
  std::string unit_id;
  std::string unit_name;
  double qty = 0;
  double qty_base = 0;
  double unit_cost = 0;
  double subtotal = 0;
};

// Filled by position: the select's columns, these indexes and the struct's field order must change
// together, as two swapped neighbours of the same type would still compile.
BoughtLine bought_line(const db::Statement& s) {
  return {s.col_text(0),   s.col_text(1),   s.col_text(2),   s.col_text(3),  s.col_text(4),
          s.col_double(5), s.col_double(6), s.col_double(7), s.col_double(8)};
}

// A request line that passed check_line: `qty` is the requested quantity in the bought unit,
// `share` the base quantity and subtotal that go with it.
struct ReturnLine {
  BoughtLine bought;
  double qty = 0;
  detail::Share share;
};

// Gives a missing purchase its own error before any line is looked at.
Result<detail::Payment> read_purchase(db::Connection& conn, std::string_view purchase_id) {
  return detail::found_row(conn, kPurchaseSql, purchase_id, "Pembelian tidak ditemukan",
                           detail::payment_of);
}

// One requested line against its bought line (in its unit) and its product's stock (in base
// units), each less what the request's earlier lines take of them.
Result<ReturnLine> check_line(db::Connection& conn, std::string_view purchase_id,
                              const PurchaseReturnItemInput& item, const RunningSums& earlier_qty,
                              const RunningSums& earlier_base) {
  KV_TRY(detail::check_qty(item.qty));
  auto bought = first_row(conn, kBoughtLineSql, bought_line, item.purchase_item_id, purchase_id);
  if (!bought) return std::move(bought).error();
  // No error but no row either: the id is unknown or belongs to another purchase.
  if (!*bought) return bad_request("Item pembelian tidak valid");
  const BoughtLine& line = **bought;
  auto returned = returned_qty_for_purchase_item(conn, item.purchase_item_id);
  if (!returned) return std::move(returned).error();
  // Stored returns and the request's earlier lines both use up the bought quantity: with 10
  // bought, 4 returned before and 3 earlier in this request, 3 are left.
  KV_TRY(detail::check_left(line.product_name, line.qty, *returned + running(earlier_qty, line.id),
                            item.qty));
  detail::Share share = detail::share_of(line.qty, line.qty_base, line.subtotal, item.qty);
  auto stock = stock::detail::stock_figure(conn, line.product_id);
  if (!stock) return std::move(stock).error();
  // Summed by product, since different bought lines can draw on the same stock: with a stock of 20
  // and 12 taken by earlier lines, a share of 9 makes 21 and is refused.
  if (share.qty_base + running(earlier_base, line.product_id) > *stock) {
    return bad_request("Stok " + line.product_name + " tidak cukup untuk retur");
  }
  // `line` refers into the value moved here, so nothing may read it afterwards.
  return ReturnLine{std::move(**bought), item.qty, share};
}

// The line's row, its base taken out of the layers, stock_base lowered and a 'return' movement.
Status write_line(db::Connection& conn, std::string_view return_id, std::string_view user_id,
                  const ReturnLine& line) {
  // Made up front because the stored row and the layer consumption both carry it; undo_stock later
  // passes the same id to release those costs.
  const std::string line_id = new_uuid();
  const BoughtLine& bought = line.bought;
  // The names and unit cost are copied from the bought line as they were at purchase; only
  // quantities and subtotal are the returned part.
  KV_TRY(run(conn, kInsertLineSql, line_id, return_id, bought.id, bought.product_id,
             bought.product_name, bought.unit_id, bought.unit_name, line.qty, line.share.qty_base,
             bought.unit_cost, line.share.subtotal));
  KV_TRY(costing::consume_layers_for_purchase_return(conn, bought.id, bought.product_id, line_id,
                                                     line.share.qty_base));
  KV_TRY(run(conn, kLowerStockSql, line.share.qty_base, bought.product_id));
  // Negative because the goods leave the stock; the movement refers to the return as a whole, not
  // to the line.
  return costing::write_movement(conn, bought.product_id, -line.share.qty_base,
                                 costing::MovementType::return_, return_id, kReturnNote, user_id);
}

// A purchase carries no tax; its returns' tax is always 0.
const detail::MoneySql kPurchaseMoney{
    "SELECT payment_method, subtotal, total, 0.0 FROM purchases WHERE id = ?1",
    "SELECT SUM(total), 0.0 FROM purchase_returns WHERE purchase_id = ?1 AND id <> ?2",
    "SELECT id, purchase_item_id, qty, subtotal FROM purchase_return_items "
    "WHERE purchase_return_id = ?1 ORDER BY rowid",
    "SELECT SUM(pi.subtotal / pi.qty * MIN(r.qty, pi.qty)) FROM (SELECT ri.purchase_item_id AS "
    "id, SUM(ri.qty) AS qty FROM purchase_returns pr JOIN purchase_return_items ri ON "
    "ri.purchase_return_id = pr.id WHERE pr.purchase_id = ?1 GROUP BY ri.purchase_item_id) r "
    "JOIN purchase_items pi ON pi.id = r.id WHERE pi.qty > 0",
    "SELECT NOT EXISTS (SELECT 1 FROM purchase_items pi WHERE pi.purchase_id = ?1 AND pi.qty - "
    "(SELECT COALESCE(SUM(ri.qty), 0.0) FROM purchase_return_items ri WHERE "
    "ri.purchase_item_id = pi.id) > 1e-4)",
    "UPDATE purchase_return_items SET subtotal = ?1 WHERE id = ?2",
    "SELECT total, 0.0, cash_refund FROM purchase_returns WHERE id = ?1",
    "UPDATE purchase_returns SET total = ?1, cash_refund = ?3 WHERE id = ?4",
    "SELECT paid_amount FROM payables WHERE purchase_id = ?1 ORDER BY rowid LIMIT 1",
    "UPDATE payables SET amount = ?1, paid_amount = ?2, status = ?3 WHERE purchase_id = ?4",
    "UPDATE purchases SET paid_amount = ?1, payment_status = ?2 WHERE id = ?3",
    // A purchase return names no refund: a purchase paid in cash gets its money back in cash
    // (a credit purchase's return records what it takes the payable below what was paid).
    "SELECT p.payment_method = 'tunai' FROM purchase_returns r JOIN purchases p ON p.id = "
    "r.purchase_id WHERE r.id = ?1",
    "Pembelian tidak ditemukan",
    "hutang",
};

// Gives every stored line's slices back to their layers and its base back to the stock, with a
// 'purchase' movement each. The lines themselves stay for the caller to delete.
Status undo_stock(db::Connection& conn, std::string_view return_id, std::string_view user_id) {
  struct Stored {
    std::string id;
    std::string product_id;
    double qty_base = 0;
  };
  auto stored = detail::all_rows(conn, kStoredLinesSql, return_id, [](const db::Statement& s) {
    return Stored{s.col_text(0), s.col_text(1), s.col_double(2)};
  });
  if (!stored) return std::move(stored).error();
  for (const Stored& line : *stored) {
    // A line without a positive base quantity has nothing to put back; the negated test skips NaN
    // too.
    if (!(line.qty_base > 0)) continue;
    KV_TRY(costing::release_purchase_return_item_costs(conn, line.id));
    KV_TRY(run(conn, kRaiseStockSql, line.qty_base, line.product_id));
    // Gets only the product id, so it has to follow the raise to judge the new stock. In an edit
    // that is the stock before the new lines lower it again.
    KV_TRY(numbers::check_stock_ceiling(conn, line.product_id));
    KV_TRY(costing::write_movement(conn, line.product_id, line.qty_base,
                                   costing::MovementType::purchase, return_id, kUndoNote, user_id));
  }
  return Ok{};
}

// Doubles as the existence check of edit and deletion, which take the purchase from the stored
// return and not from the caller.
Result<std::string> return_purchase(db::Connection& conn, std::string_view id) {
  return detail::found_row(conn, kReturnPurchaseSql, id, "Retur pembelian tidak ditemukan",
                           detail::first_text);
}

}  // namespace

// In the unit of the bought line. Lines already written in the open transaction count as well,
// which update_purchase_return relies on.
Result<double> returned_qty_for_purchase_item(db::Connection& conn,
                                              std::string_view purchase_item_id) {
  return detail::real_of(conn, kReturnedSql, purchase_item_id);
}

Result<json::Value> create_purchase_return(db::Connection& conn, std::string_view user_id,
                                           std::string_view purchase_id,
                                           const PurchaseReturnFields& req) {
  if (req.items.empty()) return bad_request(std::string(detail::kNoItemsText));
  const std::string return_id = new_uuid();
  {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    auto purchase = read_purchase(conn, purchase_id);
    if (!purchase) return std::move(purchase).error();

    // Every line is checked before the first write; lines of one bought line, and the bases
    // of one product, add up.
    std::vector<ReturnLine> lines;
    RunningSums earlier_qty;
    RunningSums earlier_base;
    double total = 0;
    for (const PurchaseReturnItemInput& item : req.items) {
      auto line = check_line(conn, purchase_id, item, earlier_qty, earlier_base);
      if (!line) return std::move(line).error();
      // Keyed by the requested id, which check_line looks up as the bought line's id; its query
      // matched the two.
      earlier_qty[item.purchase_item_id] += item.qty;
      earlier_base[line->bought.product_id] += line->share.qty_base;
      total += line->share.subtotal;
      // Moved last, as the sums above still read the line.
      lines.push_back(std::move(line).value());
    }
    KV_TRY(detail::check_total(total));

    // Asked for after all checks and inside the transaction that inserts the row, so a refused
    // request never reaches it.
    auto number = db::next_document_number(conn, db::NumberedTable::purchase_returns, "RT-");
    if (!number) return std::move(number).error();
    // The total stored here is the plain sum of the line shares; settle_return gets the statement
    // that can replace it.
    KV_TRY(run(conn, kInsertReturnSql, return_id, *number, purchase_id, total, req.note, user_id));
    for (const ReturnLine& line : lines) KV_TRY(write_line(conn, return_id, user_id, line));
    // Runs once the lines are stored, since its statements read them. A new return has no earlier
    // figures, hence nullopt.
    KV_TRY(detail::settle_return(conn, kPurchaseMoney, purchase_id, return_id, std::nullopt));
    KV_TRY(tx->commit());
  }
  // The transaction's scope has ended, so the reply is built from committed rows.
  return load_purchase_return_detail(conn, return_id);
}

Result<json::Value> update_purchase_return(db::Connection& conn, std::string_view user_id,
                                           std::string_view id, const PurchaseReturnFields& req) {
  // An edit cannot empty a return; removing one altogether is delete_purchase_return's work.
  if (req.items.empty()) return bad_request(std::string(detail::kNoItemsText));
  {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    auto purchase_id = return_purchase(conn, id);
    if (!purchase_id) return std::move(purchase_id).error();
    // Read while the return still holds its old figures, which settle_return needs beside the new
    // ones.
    auto before = detail::read_before(conn, kPurchaseMoney, id);
    if (!before) return std::move(before).error();
    // The undo reads the stored lines, so it precedes their deletion, and both precede the checks.
    // Otherwise the old quantity would count against the new one: with 10 bought and 6 returned,
    // an edit to 8 would find only 4 left.
    KV_TRY(undo_stock(conn, id, user_id));
    KV_TRY(run(conn, kDeleteLinesSql, id));
    // Each line is written before the next is checked: the returned sums and the stock read
    // here already hold the undo and this request's earlier lines.
    double total = 0;
    for (const PurchaseReturnItemInput& item : req.items) {
      auto line = check_line(conn, *purchase_id, item, {}, {});
      if (!line) return std::move(line).error();
      total += line->share.subtotal;
      KV_TRY(write_line(conn, id, user_id, *line));
    }
    KV_TRY(detail::check_total(total));
    // Only the note changes here; number, purchase and creator stay as first stored, and the total
    // is left to settle_return.
    KV_TRY(run(conn, kUpdateReturnSql, req.note, id));
    KV_TRY(detail::settle_return(conn, kPurchaseMoney, *purchase_id, id, *before));
    KV_TRY(tx->commit());
  }
  return load_purchase_return_detail(conn, id);
}

// The order matters: the undo needs the stored lines, and settle_deletion runs while the return
// and its figures can still be read. Only then do the rows go, lines before the return they point
// to. A failed commit is passed on as the result.
Status delete_purchase_return(db::Connection& conn, std::string_view user_id, std::string_view id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  auto purchase_id = return_purchase(conn, id);
  if (!purchase_id) return std::move(purchase_id).error();
  KV_TRY(undo_stock(conn, id, user_id));
  KV_TRY(detail::settle_deletion(conn, kPurchaseMoney, *purchase_id, id));
  KV_TRY(run(conn, kDeleteLinesSql, id));
  KV_TRY(run(conn, kDeleteReturnSql, id));
  return tx->commit();
}

}  // namespace kv::returns
