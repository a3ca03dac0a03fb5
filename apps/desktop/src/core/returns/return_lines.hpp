// What sale returns and purchase returns share: the checks of one requested line against its
// sold or bought line, the share arithmetic, the total test and small single-row reads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/util/result.hpp"

namespace kv::returns::detail {

// A request may return this much above what is left of a line.
inline constexpr double kLeftTolerance = 1e-4;
// A layer this far below 0 after an undo means its returned stock was used.
inline constexpr double kLayerTolerance = 1e-6;

inline constexpr std::string_view kNoItemsText = "Minimal satu item retur";

// "Qty retur harus lebih dari 0" unless qty is a positive quantity within the bounds of
// core/util/number_rules.hpp (a larger one is past every sold or bought line anyway).
Status check_qty(double qty);

// "Qty retur <name> melebihi sisa (max <left %.2f, at least 0>)" when qty is above what is
// left of a line of `line_qty` once `returned` (other returns and earlier request lines) is
// taken off, by more than kLeftTolerance.
Status check_left(std::string_view product_name, double line_qty, double returned, double qty);

// "Total retur tidak valid" unless the total is above 0.
Status check_total(double total);

// The returned part of a line: qty / line_qty of its base quantity and of its subtotal.
struct Share {
  double qty_base = 0;
  double subtotal = 0;
};
Share share_of(double line_qty, double line_qty_base, double line_subtotal, double qty);

// What a sale or purchase charged, as its returns share it out: the sum of its line subtotals,
// its total (the receipt discount off, the tax on) and its tax.
struct Charged {
  double lines = 0;
  double total = 0;
  double tax = 0;
};

// Money a return gives back, and the tax within it.
struct Money {
  double total = 0;
  double tax = 0;
};

// A document's returns never give back more than it took, and give back exactly its total and
// its tax once all of it is back. The one rule: the document's returns together are worth their
// lines' share (`returned`, the part of the document's line subtotals that all of them, this one
// included, take back) of what the document charged, rounded (money_places); a return is that,
// less what the document's other returns (`others`) took, so that returns in pieces are each
// within a rupiah of their share and add up to what the document charged. The return that
// brings the last of the document back (`whole`) takes exactly what is left. Its tax follows the
// same rule over the document's tax, never more than what it gives back.
Money return_value(const Charged& doc, const Money& others, double returned, bool whole);

// The decimals a document's figure carries, 0 (whole rupiah) to 6: what its returns' figures are
// rounded to, so that no residue of the arithmetic is stored.
int money_places(double figure);
double round_to(double value, int places);

// `total` over lines in proportion to `shares`, each rounded to `places` decimals and the last
// line with a share taking the rest, so that the lines add up to the total exactly.
std::vector<double> spread(double total, const std::vector<double>& shares, int places = 0);

// The first row `sql` yields for its parameters, made by `make(statement)`; none without one.
template <class Make, class... Args>
auto first_row(db::Connection& conn, std::string_view sql, Make make, const Args&... args)
    -> Result<std::optional<decltype(make(std::declval<const db::Statement&>()))>> {
  using Row = decltype(make(std::declval<const db::Statement&>()));
  auto stmt = conn.query(sql, args...);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<Row>{};
  return std::optional<Row>{make(*stmt)};
}

// Every row `sql` yields for its one key, each made by `make(statement)`, in the order read.
template <class Make>
auto all_rows(db::Connection& conn, std::string_view sql, std::string_view key, Make make)
    -> Result<std::vector<decltype(make(std::declval<const db::Statement&>()))>> {
  std::vector<decltype(make(std::declval<const db::Statement&>()))> out;
  auto stmt = conn.query(sql, key);
  if (!stmt) return std::move(stmt).error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    out.push_back(make(*stmt));
  }
}

// The row `sql` yields for its one key, made by `make(statement)`; 404 `missing_text` without.
template <class Make>
auto found_row(db::Connection& conn, std::string_view sql, std::string_view key,
               std::string_view missing_text, Make make)
    -> Result<decltype(make(std::declval<const db::Statement&>()))> {
  auto row = first_row(conn, sql, make, key);
  if (!row) return std::move(row).error();
  if (!*row) return not_found(std::string(missing_text));
  return std::move(**row);
}

inline std::string first_text(const db::Statement& s) {
  return s.col_text(0);
}

// A single REAL of a query that always yields one row (a SUM with COALESCE).
Result<double> real_of(db::Connection& conn, std::string_view sql, std::string_view key);

template <class... Args>
Status run(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto done = conn.execute(sql, args...);
  if (!done) return std::move(done).error();
  return Ok{};
}

// Per key (a sold or bought line's id, or a product's), what lines of the same request before
// the one being checked return and are not yet in the database.
using RunningSums = std::map<std::string, double, std::less<>>;

inline double running(const RunningSums& sums, std::string_view key) {
  auto it = sums.find(key);
  return it == sums.end() ? 0.0 : it->second;
}

// A document's payment: its method and the paid amount of its own row (columns 0 and 1).
struct Payment {
  std::string method;
  double paid = 0;
};
Payment payment_of(const db::Statement& s);

}  // namespace kv::returns::detail
