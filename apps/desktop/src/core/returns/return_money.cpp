/*
 * Settles the money of one return against its sale or purchase: it values the return, spreads that
 * value over its lines and moves the debt of a credit document. For an edit, read_before has to
 * run while the old lines are still stored, and its result goes to settle_return once the new ones
 * are written. settle_deletion reads the return's own refund and value, so it runs while that row
 * still exists. The SQL arrives in a MoneySql, which lets both kinds of return share the
 * arithmetic. No transaction is opened here, and a late refusal can follow earlier writes, so the
 * caller has to roll back on an error.
 */
#include "core/returns/return_money.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/purchases/purchase_lines.hpp"
#include "core/sales/pricing.hpp"
#include "core/util/number.hpp"

namespace kv::returns::detail {

namespace {

// Two quantities of one document line this close are the same quantity sent again.
constexpr double kSameQty = 1e-9;

struct Document {
  bool credit = false;
  Charged charged;
};

Result<Document> read_document(db::Connection& conn, const MoneySql& sql, std::string_view id) {
  auto row = first_row(
      conn, sql.document,
      [](const db::Statement& s) {
        return Document{purchases::is_credit_method(s.col_text(0)),
                        Charged{s.col_double(1), s.col_double(2), s.col_double(3)}};
      },
      id);
  if (!row) return std::move(row).error();
  if (!*row) return not_found(std::string(sql.missing));
  return **row;
}

Result<Money> read_others(db::Connection& conn, const MoneySql& sql, std::string_view document_id,
                          std::string_view return_id) {
  auto row = first_row(
      conn, sql.others,
      [](const db::Statement& s) {
        // SUM over no rows still yields one row, holding NULLs; they become 0, so a document's
        // first return has nothing taken off before it.
        return Money{s.col_opt_double(0).value_or(0.0), s.col_opt_double(1).value_or(0.0)};
      },
      document_id, return_id);
  if (!row) return std::move(row).error();
  return row->value_or(Money{});
}

struct Line {
  std::string id;
  std::string document_line;
  double qty = 0;
  double subtotal = 0;
};

Result<std::vector<Line>> read_lines(db::Connection& conn, const MoneySql& sql,
                                     std::string_view return_id) {
  return all_rows(conn, sql.lines, return_id, [](const db::Statement& s) {
    return Line{s.col_text(0), s.col_text(1), s.col_double(2), s.col_double(3)};
  });
}

// Per document line, the quantity and amount of `lines`.
std::map<std::string, std::pair<double, double>, std::less<>> by_document_line(
    const std::vector<Line>& lines) {
  std::map<std::string, std::pair<double, double>, std::less<>> out;
  for (const Line& line : lines) {
    // A first sight of a document line starts at 0 and 0; lines of 2 and 3 on the same document
    // line end up as one entry of 5.
    auto& [qty, subtotal] = out[line.document_line];
    qty += line.qty;
    subtotal += line.subtotal;
  }
  return out;
}

// Only quantities are compared, since freshly written lines carry plain shares while the held ones
// may carry settled amounts. Equal sizes plus each held id being found means both sides cover the
// same document lines.
bool same_lines(const Before& before, const std::vector<Line>& lines) {
  const auto now = by_document_line(lines);
  if (now.size() != before.lines.size()) return false;
  for (const auto& [id, held] : before.lines) {
    auto it = now.find(id);
    if (it == now.end() || std::fabs(it->second.first - held.first) > kSameQty) return false;
  }
  return true;
}

struct Kept {
  double paid = 0;
  // Tells a debt with 0 paid from a document without a debt row, where no debt may be written.
  bool found = false;
};

Result<Kept> read_kept(db::Connection& conn, const MoneySql& sql, std::string_view document_id) {
  auto row = first_row(
      conn, sql.debt, [](const db::Statement& s) { return s.col_double(0); }, document_id);
  if (!row) return std::move(row).error();
  if (!*row) return Kept{};
  return Kept{**row, true};
}

// The debt at `amount` with `paid` kept, and its document following it.
Status write_debt(db::Connection& conn, const MoneySql& sql, std::string_view document_id,
                  double amount, double paid) {
  const std::string_view status = sales::debt_status(paid, amount);
  KV_TRY(run(conn, sql.set_debt, amount, paid, status, document_id));
  return run(conn, sql.set_document, paid, status, document_id);
}

}  // namespace

// An unknown return gives zero money and no lines rather than a 404.
Result<Before> read_before(db::Connection& conn, const MoneySql& sql, std::string_view return_id) {
  auto stored = first_row(
      conn, sql.stored,
      [](const db::Statement& s) {
        Before b;
        b.money = Money{s.col_double(0), s.col_double(1)};
        b.refund = s.col_double(2);
        return b;
      },
      return_id);
  if (!stored) return std::move(stored).error();
  Before before = stored->value_or(Before{});
  auto lines = read_lines(conn, sql, return_id);
  if (!lines) return std::move(lines).error();
  before.lines = by_document_line(*lines);
  return before;
}

Status settle_return(db::Connection& conn, const MoneySql& sql, std::string_view document_id,
                     std::string_view return_id, const std::optional<Before>& before) {
  auto doc = read_document(conn, sql, document_id);
  if (!doc) return std::move(doc).error();
  auto others = read_others(conn, sql, document_id, return_id);
  if (!others) return std::move(others).error();
  auto lines = read_lines(conn, sql, return_id);
  if (!lines) return std::move(lines).error();

  Money value;
  std::vector<double> amounts;
  const int places = money_places(doc->charged.total);
  if (before && same_lines(*before, *lines)) {
    // Sent again unchanged: no money moves.
    value = before->money;
    for (const Line& line : *lines) {
      // The lookup cannot miss, as same_lines has matched the ids. A held quantity of 3 worth
      // 30000, now sent as lines of 1 and 2, splits into 10000 and 20000; a line carrying the full
      // quantity keeps its amount unrounded.
      const auto& [qty, subtotal] = before->lines.find(line.document_line)->second;
      amounts.push_back(qty > 0 && line.qty != qty ? round_to(subtotal * line.qty / qty, places)
                                                   : subtotal);
    }
  } else {
    std::vector<double> shares;
    for (const Line& line : *lines) shares.push_back(line.subtotal);
    // Both reads come after this return's lines are stored, so they count it in, while `others`
    // leaves it out. return_value depends on that difference.
    auto whole = conn.query_int(sql.whole, document_id);
    if (!whole) return std::move(whole).error();
    auto returned = real_of(conn, sql.returned, document_id);
    if (!returned) return std::move(returned).error();
    value = return_value(doc->charged, *others, *returned, *whole != 0);
    amounts = spread(value.total, shares, places);
  }
  for (std::size_t i = 0; i < lines->size(); ++i) {
    KV_TRY(run(conn, sql.set_line, amounts[i], (*lines)[i].id));
  }

  // On credit, an edit starts from what was already handed out, so only the extra is added below.
  // For a document paid at once the figure is replaced outright.
  double refund = before ? before->refund : 0.0;
  if (!doc->credit) {
    // Paid at once: what the return is worth goes back over the counter, or by another way.
    auto cash = conn.query_int(sql.cash_back, return_id);
    if (!cash) return std::move(cash).error();
    refund = *cash == 1 ? value.total : 0.0;
  }
  auto kept = doc->credit ? read_kept(conn, sql, document_id) : Result<Kept>(Kept{});
  if (!kept) return std::move(kept).error();
  if (kept->found) {
    // With a total of 100000, other returns at 20000 and this one at 30000, the debt falls to
    // 50000. If 60000 was kept, 10000 goes back in cash and 50000 stays paid.
    const double amount =
        std::max(round_to(doc->charged.total - others->total - value.total, places), 0.0);
    double paid = kept->paid;
    // What is kept past what is still owed goes back in cash now, as far as this return's value
    // carries it; a debt an older version left paid above its amount keeps the rest.
    if (paid > amount + kRefundTolerance) {
      const double back = std::min(paid - amount, std::max(value.total - refund, 0.0));
      refund += back;
      paid -= back;
    }
    // Reached when an edit shrinks a return: one that refunded 10000 and is now worth only 8000
    // would have handed out more than its value. Line subtotals are already written by then.
    if (refund > value.total + kRefundTolerance) {
      return bad_request("Total retur (" + format_shortest(value.total) +
                         ") tidak boleh kurang dari uang yang sudah dikembalikan tunai (" +
                         format_shortest(refund) + ")");
    }
    KV_TRY(write_debt(conn, sql, document_id, amount, paid));
  }
  return run(conn, sql.set_return, value.total, value.tax, refund, return_id);
}

Status settle_deletion(db::Connection& conn, const MoneySql& sql, std::string_view document_id,
                       std::string_view return_id) {
  auto doc = read_document(conn, sql, document_id);
  if (!doc) return std::move(doc).error();
  if (!doc->credit) return Ok{};
  auto kept = read_kept(conn, sql, document_id);
  if (!kept) return std::move(kept).error();
  if (!kept->found) return Ok{};
  auto others = read_others(conn, sql, document_id, return_id);
  if (!others) return std::move(others).error();
  auto stored = read_before(conn, sql, return_id);
  if (!stored) return std::move(stored).error();
  // `others` excludes the return being deleted, so this is the debt as if that return had never
  // been made.
  const double amount =
      std::max(round_to(doc->charged.total - others->total, money_places(doc->charged.total)), 0.0);
  // The refund comes back into the drawer with the goods going back to the customer. A debt an
  // older version left paid above its amount may stay so, by no more than it was.
  const double paid = kept->paid + stored->refund;
  // The excess already present before the deletion is allowed to remain. With a total of 100000,
  // other returns at 20000, this one at 30000 and 55000 kept, the debt stood at 50000, so `past`
  // is 5000 and up to 85000 may be paid against the new 80000.
  const double past = std::max(kept->paid - std::max(amount - stored->money.total, 0.0), 0.0);
  if (paid > amount + past + kRefundTolerance) {
    return bad_request("Jumlah sudah dibayar (" + format_shortest(paid) + ") melebihi sisa " +
                       std::string(sql.debt_word) + " (" + format_shortest(amount) + ")");
  }
  return write_debt(conn, sql, document_id, amount, paid);
}

}  // namespace kv::returns::detail
