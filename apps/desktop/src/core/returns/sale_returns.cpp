/*
 * Writes sale returns: each writer opens a transaction, reads the sale, checks the requested lines
 * against what is left of the sold lines, moves stock and cost layers, and lets the shared money
 * code settle value, debt and refund before it commits. Creation checks all lines first and then
 * writes them; an edit undoes the stored lines and then checks and writes one line at a time.
 * Undoing reports the layers it lowered, and these are judged only after the replacement lines are
 * in. An error on the way returns before the commit, so the steps before it do not stay.
 */
#include <algorithm>
#include <optional>
#include <set>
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
#include "core/util/number_rules.hpp"
#include "core/util/uuid.hpp"

namespace kv::returns {

namespace {

using detail::first_row;
using detail::run;
using detail::running;
using detail::RunningSums;

constexpr std::string_view kSaleSql = "SELECT payment_method, paid_amount FROM sales WHERE id = ?";
constexpr std::string_view kReturnSaleSql = "SELECT sale_id FROM sale_returns WHERE id = ?";
// The sale id in the condition makes a line of another sale come back as no row, which check_line
// refuses.
constexpr std::string_view kSoldLineSql =
    "SELECT id, product_id, product_name, unit_id, unit_name, product_type, qty, qty_base, "
    "unit_price, subtotal FROM sale_items WHERE id = ? AND sale_id = ?";
// Sums over all returns of the line, the one being edited included for as long as its lines are
// stored. A line never returned gives 0 instead of null.
constexpr std::string_view kReturnedSql =
    "SELECT COALESCE(SUM(qty), 0.0) FROM sale_return_items WHERE sale_item_id = ?";
constexpr std::string_view kInsertReturnSql =
    "INSERT INTO sale_returns (id, return_no, sale_id, total, refund_method, note, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertLineSql =
    "INSERT INTO sale_return_items (id, sale_return_id, sale_item_id, product_id, product_name, "
    "unit_id, unit_name, product_type, qty, qty_base, unit_price, subtotal) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A null stock counts as 0 here; plain addition would leave it null and lose the returned
// quantity.
constexpr std::string_view kRaiseStockSql =
    "UPDATE products SET stock_base = COALESCE(stock_base, 0) + ? WHERE id = ?";
constexpr std::string_view kLowerStockSql =
    "UPDATE products SET stock_base = stock_base - ? WHERE id = ?";
constexpr std::string_view kUpdateReturnSql =
    "UPDATE sale_returns SET refund_method = ?, note = ? WHERE id = ?";
constexpr std::string_view kDeleteLinesSql =
    "DELETE FROM sale_return_items WHERE sale_return_id = ?";
constexpr std::string_view kDeleteReturnSql = "DELETE FROM sale_returns WHERE id = ?";

constexpr std::string_view kStoredLinesSql =
    "SELECT id, product_id, product_type, qty_base FROM sale_return_items "
    "WHERE sale_return_id = ?";
constexpr std::string_view kSliceLayersSql =
    "SELECT layer_id FROM sale_return_item_costs WHERE sale_return_item_id = ?";
// The layer a returned line opened (its sold line had no slices) can only go while nothing but
// the line's own slice names it.
constexpr std::string_view kOwnLayerNamedSql =
    "SELECT EXISTS (SELECT 1 FROM inventory_layers l "
    "WHERE l.source_type = 'sale_return' AND l.source_id = ?1 AND ("
    "EXISTS (SELECT 1 FROM sale_item_costs c WHERE c.layer_id = l.id) OR "
    "EXISTS (SELECT 1 FROM sale_return_item_costs c "
    "WHERE c.layer_id = l.id AND c.sale_return_item_id <> ?1) OR "
    "EXISTS (SELECT 1 FROM purchase_return_item_costs c WHERE c.layer_id = l.id) OR "
    "EXISTS (SELECT 1 FROM stock_usage_costs c WHERE c.layer_id = l.id) OR "
    "EXISTS (SELECT 1 FROM stock_adjustment_costs c WHERE c.layer_id = l.id)))";
constexpr std::string_view kLayerRemainingSql =
    "SELECT qty_remaining FROM inventory_layers WHERE id = ?";

// The texts are matched to MoneySql's members by position, so their order and their numbered
// parameters must stay as they are. The fourth values all returned lines at the sold price, capped
// at the sold quantity: a line of 3 for 30000 with 2 returned gives 30000 / 3 * 2 = 20000. The
// fifth answers 1 once no sold line has more than 0.0001 left. Both read the stored return lines,
// so those must be written before settling.
const detail::MoneySql kSaleMoney{
    "SELECT payment_method, subtotal, total, tax_amount FROM sales WHERE id = ?1",
    "SELECT SUM(total), SUM(tax_amount) FROM sale_returns WHERE sale_id = ?1 AND id <> ?2",
    "SELECT id, sale_item_id, qty, subtotal FROM sale_return_items WHERE sale_return_id = ?1 "
    "ORDER BY rowid",
    "SELECT SUM(si.subtotal / si.qty * MIN(r.qty, si.qty)) FROM (SELECT ri.sale_item_id AS id, "
    "SUM(ri.qty) AS qty FROM sale_returns sr JOIN sale_return_items ri ON ri.sale_return_id = "
    "sr.id WHERE sr.sale_id = ?1 GROUP BY ri.sale_item_id) r JOIN sale_items si ON si.id = r.id "
    "WHERE si.qty > 0",
    "SELECT NOT EXISTS (SELECT 1 FROM sale_items si WHERE si.sale_id = ?1 AND si.qty - "
    "(SELECT COALESCE(SUM(ri.qty), 0.0) FROM sale_return_items ri WHERE ri.sale_item_id = "
    "si.id) > 1e-4)",
    "UPDATE sale_return_items SET subtotal = ?1 WHERE id = ?2",
    "SELECT total, tax_amount, cash_refund FROM sale_returns WHERE id = ?1",
    "UPDATE sale_returns SET total = ?1, tax_amount = ?2, cash_refund = ?3 WHERE id = ?4",
    "SELECT paid_amount FROM receivables WHERE sale_id = ?1 ORDER BY rowid LIMIT 1",
    "UPDATE receivables SET amount = ?1, paid_amount = ?2, status = ?3 WHERE sale_id = ?4",
    "UPDATE sales SET paid_amount = ?1, payment_status = ?2 WHERE id = ?3",
    "SELECT refund_method = 'tunai' FROM sale_returns WHERE id = ?1",
    "Penjualan tidak ditemukan",
    "piutang",
};

constexpr std::string_view kReturnNote = "Retur penjualan";
constexpr std::string_view kUndoNote = "Batalkan retur penjualan";

// The sold line as the sale recorded it. Name, unit, type and price are copied from here into the
// return line, so a later change to the product does not alter the return.
struct SoldLine {
  std::string id;
  std::string product_id;
  std::string product_name;
  std::optional<std::string> unit_id;
  std::string unit_name;
  std::string product_type;
  double qty = 0;
  double qty_base = 0;
  double unit_price = 0;
  double subtotal = 0;
};

// Reads by position: the order must match the columns of kSoldLineSql and the members of SoldLine.
SoldLine sold_line(const db::Statement& s) {
  return {s.col_text(0), s.col_text(1),   s.col_text(2),   s.col_opt_text(3), s.col_text(4),
          s.col_text(5), s.col_double(6), s.col_double(7), s.col_double(8),   s.col_double(9)};
}

// A checked line ready to be written: the sold line, the quantity asked for in that line's unit,
// and its share in base units and money. Returning 1 of a line of 2 with qty_base 24 and subtotal
// 48000 gives a share of 12 and 24000.
struct ReturnLine {
  SoldLine sold;
  double qty = 0;
  detail::Share share;
  // Only such lines touch layers, stock and movements; the others are stored for their money
  // alone.
  bool goods() const { return sold.product_type == "barang" && share.qty_base > 0; }
};

Result<detail::Payment> read_sale(db::Connection& conn, std::string_view sale_id) {
  return detail::found_row(conn, kSaleSql, sale_id, "Penjualan tidak ditemukan",
                           detail::payment_of);
}

// One requested line against what other returns and the request's earlier lines left of its
// sold line.
Result<ReturnLine> check_line(db::Connection& conn, std::string_view sale_id,
                              const SaleReturnItemInput& item, const RunningSums& earlier) {
  KV_TRY(detail::check_qty(item.qty));
  // Two levels of failure: the outer one is a database error, the inner empty value means that
  // this sale has no such line.
  auto sold = first_row(conn, kSoldLineSql, sold_line, item.sale_item_id, sale_id);
  if (!sold) return std::move(sold).error();
  if (!*sold) return bad_request("Item penjualan tidak valid");
  auto returned = returned_qty_for_sale_item(conn, item.sale_item_id);
  if (!returned) return std::move(returned).error();
  // With 5 sold, 2 returned before and 2 asked for by earlier lines of the request, 1 is left;
  // asking for 1.5 makes 5.5 and is refused with a maximum of 1.00.
  KV_TRY(detail::check_left((*sold)->product_name, (*sold)->qty,
                            *returned + running(earlier, item.sale_item_id), item.qty));
  detail::Share share =
      detail::share_of((*sold)->qty, (*sold)->qty_base, (*sold)->subtotal, item.qty);
  return ReturnLine{std::move(**sold), item.qty, share};
}

// The line's row, and for goods its layers, stock and 'return' movement.
Status write_line(db::Connection& conn, std::string_view return_id, std::string_view user_id,
                  const ReturnLine& line) {
  // The id is made here because the cost slices are recorded under it, and undo_stock later finds
  // them by it.
  const std::string line_id = new_uuid();
  const SoldLine& sold = line.sold;
  KV_TRY(run(conn, kInsertLineSql, line_id, return_id, sold.id, sold.product_id, sold.product_name,
             sold.unit_id, sold.unit_name, sold.product_type, line.qty, line.share.qty_base,
             sold.unit_price, line.share.subtotal));
  if (!line.goods()) return Ok{};
  // Takes the sold line's id to find the layers the sale drew from, and the new line's id to
  // record what went back into each.
  KV_TRY(costing::return_sale_item_to_layers(conn, sold.id, line_id, line.share.qty_base));
  KV_TRY(run(conn, kRaiseStockSql, line.share.qty_base, sold.product_id));
  // Checked after the raise, on the stock as it now stands; a refusal leaves the transaction
  // uncommitted, so the raise does not last.
  KV_TRY(numbers::check_stock_ceiling(conn, sold.product_id));
  return costing::write_movement(conn, sold.product_id, line.share.qty_base,
                                 costing::MovementType::return_, return_id, kReturnNote, user_id);
}

// Used by the edit too: a request without a method gets the default for the sale, not the method
// stored before.
std::string default_refund_method(const SaleReturnFields& req, const detail::Payment& sale) {
  if (req.refund_method) return *req.refund_method;
  return purchases::is_credit_method(sale.method) ? "kredit" : "tunai";
}

struct StoredLine {
  std::string id;
  std::string product_id;
  std::string product_type;
  double qty_base = 0;
};

// Takes the stored goods lines' stock back out of the layers and the product's stock, with a
// 'sale' movement each. Answers the layers it lowered: the caller checks them once the
// transaction's writes are done.
Result<std::set<std::string>> undo_stock(db::Connection& conn, std::string_view return_id,
                                         std::string_view user_id) {
  // The rows are gathered in full before the loop starts to write.
  auto stored = detail::all_rows(conn, kStoredLinesSql, return_id, [](const db::Statement& s) {
    return StoredLine{s.col_text(0), s.col_text(1), s.col_text(2), s.col_double(3)};
  });
  if (!stored) return std::move(stored).error();
  std::set<std::string> lowered;
  for (const StoredLine& line : *stored) {
    // The same test as ReturnLine::goods, on the stored values, so exactly the kind of line that
    // moved stock when written is undone.
    if (line.product_type != "barang" || !(line.qty_base > 0)) continue;
    // Asked before anything of this line is undone: a layer the line opened cannot be removed
    // while other cost rows still draw on it.
    auto named = conn.query_int(kOwnLayerNamedSql, line.id);
    if (!named) return std::move(named).error();
    if (*named != 0) return bad_request(std::string(kReturnStockUsedText));
    // Read before the slices are undone, while the rows that name the layers are still there.
    auto layers = detail::all_rows(conn, kSliceLayersSql, line.id, detail::first_text);
    if (!layers) return std::move(layers).error();
    // A set, since several lines may have gone back to the same layer and one check of it is
    // enough.
    lowered.insert(layers->begin(), layers->end());
    KV_TRY(costing::undo_sale_return_item_costs(conn, line.id));
    KV_TRY(run(conn, kLowerStockSql, line.qty_base, line.product_id));
    // The undo is a movement of its own with a negative quantity; the movement written with the
    // return stays in the history beside it.
    KV_TRY(costing::write_movement(conn, line.product_id, -line.qty_base,
                                   costing::MovementType::sale, return_id, kUndoNote, user_id));
  }
  return lowered;
}

// After an undo (and an edit's new lines): a layer left below 0 sold the returned goods again.
Status check_lowered_layers(db::Connection& conn, const std::set<std::string>& layers) {
  // Judged late because an undo may push a layer below 0 for a while. A layer at 0 got 5 back and
  // sold 3 of them, leaving 2; the undo brings it to -3. Sending 5 again restores 2 and passes,
  // sending only 1 leaves -2 and is refused.
  for (const std::string& layer : layers) {
    auto remaining = first_row(
        conn, kLayerRemainingSql, [](const db::Statement& s) { return s.col_double(0); }, layer);
    if (!remaining) return std::move(remaining).error();
    // The return's own layer is gone with the undo.
    if (*remaining && **remaining < -detail::kLayerTolerance) {
      return bad_request(std::string(kReturnStockUsedText));
    }
  }
  return Ok{};
}

Result<std::string> return_sale(db::Connection& conn, std::string_view id) {
  return detail::found_row(conn, kReturnSaleSql, id, "Retur penjualan tidak ditemukan",
                           detail::first_text);
}

}  // namespace

Result<double> returned_qty_for_sale_item(db::Connection& conn, std::string_view sale_item_id) {
  return detail::real_of(conn, kReturnedSql, sale_item_id);
}

Result<json::Value> create_sale_return(db::Connection& conn, std::string_view user_id,
                                       std::string_view sale_id, const SaleReturnFields& req) {
  // Refused before the transaction opens, so an empty request takes no write lock.
  if (req.items.empty()) return bad_request(std::string(detail::kNoItemsText));
  // Made outside the block because the detail is loaded by it after the transaction object is
  // gone.
  const std::string return_id = new_uuid();
  {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    auto sale = read_sale(conn, sale_id);
    if (!sale) return std::move(sale).error();

    // Every line is checked before the first write; lines naming one sold line add up.
    std::vector<ReturnLine> lines;
    // Nothing is written during the checks, so the database does not yet know the request's own
    // lines. With 5 sold, two lines of 3 each would pass alone; the second sees 3 + 3 = 6 and is
    // refused.
    RunningSums earlier;
    double total = 0;
    for (const SaleReturnItemInput& item : req.items) {
      auto line = check_line(conn, sale_id, item, earlier);
      if (!line) return std::move(line).error();
      earlier[item.sale_item_id] += item.qty;
      total += line->share.subtotal;
      lines.push_back(std::move(line).value());
    }
    KV_TRY(detail::check_total(total));

    // The number is picked inside the write transaction, so two returns created at once cannot
    // both find the same second free.
    auto number = db::next_document_number(conn, db::NumberedTable::sale_returns, "RT-");
    if (!number) return std::move(number).error();
    // The total stored here is the plain sum of the lines' shares; settling replaces it with the
    // return's value after discount and tax.
    KV_TRY(run(conn, kInsertReturnSql, return_id, *number, sale_id, total,
               default_refund_method(req, *sale), req.note, user_id));
    for (const ReturnLine& line : lines) KV_TRY(write_line(conn, return_id, user_id, line));
    // Runs after all lines are stored, because its sums read them. The empty last argument says
    // that there is no earlier state of this return to compare with.
    KV_TRY(detail::settle_return(conn, kSaleMoney, sale_id, return_id, std::nullopt));
    KV_TRY(tx->commit());
  }
  return load_sale_return_detail(conn, return_id);
}

Result<json::Value> update_sale_return(db::Connection& conn, std::string_view user_id,
                                       std::string_view id, const SaleReturnFields& req) {
  if (req.items.empty()) return bad_request(std::string(detail::kNoItemsText));
  {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::move(tx).error();
    // The request names only the return; the sale is taken from the stored row, so an edit cannot
    // move a return to another sale.
    auto sale_id = return_sale(conn, id);
    if (!sale_id) return std::move(sale_id).error();
    auto sale = read_sale(conn, *sale_id);
    if (!sale) return std::move(sale).error();

    // Must come before the undo and the deletion of the lines: settling compares the new lines
    // with this state to keep the money when they are the same.
    auto before = detail::read_before(conn, kSaleMoney, id);
    if (!before) return std::move(before).error();
    // Comes before the lines are deleted, since it reads them and their slices to know what to
    // take back.
    auto lowered = undo_stock(conn, id, user_id);
    if (!lowered) return std::move(lowered).error();
    KV_TRY(run(conn, kDeleteLinesSql, id));
    // Each line is written before the next is checked, so the returned sums read here hold
    // the other returns and this request's earlier lines.
    double total = 0;
    for (const SaleReturnItemInput& item : req.items) {
      // No running sums are passed: the earlier lines are already in the table, and adding them
      // again would count them twice.
      auto line = check_line(conn, *sale_id, item, {});
      if (!line) return std::move(line).error();
      total += line->share.subtotal;
      KV_TRY(write_line(conn, id, user_id, *line));
    }
    KV_TRY(detail::check_total(total));
    KV_TRY(run(conn, kUpdateReturnSql, default_refund_method(req, *sale), req.note, id));
    // Placed after the new lines have filled the layers again and before the commit, so a refusal
    // drops both the undo and the new lines.
    KV_TRY(check_lowered_layers(conn, *lowered));
    KV_TRY(detail::settle_return(conn, kSaleMoney, *sale_id, id, *before));
    KV_TRY(tx->commit());
  }
  return load_sale_return_detail(conn, id);
}

// Stock first, then the money while the return's rows still stand, then its lines and last the
// return itself. No new lines follow to refill the layers, so a layer whose returned goods were
// sold again refuses the deletion.
Status delete_sale_return(db::Connection& conn, std::string_view user_id, std::string_view id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::move(tx).error();
  auto sale_id = return_sale(conn, id);
  if (!sale_id) return std::move(sale_id).error();
  auto lowered = undo_stock(conn, id, user_id);
  if (!lowered) return std::move(lowered).error();
  KV_TRY(detail::settle_deletion(conn, kSaleMoney, *sale_id, id));
  KV_TRY(run(conn, kDeleteLinesSql, id));
  KV_TRY(run(conn, kDeleteReturnSql, id));
  KV_TRY(check_lowered_layers(conn, *lowered));
  return tx->commit();
}

}  // namespace kv::returns
