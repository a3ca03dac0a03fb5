// GET /reports/profit: the profit statement of the range from line revenue less the receipts'
// discounts, sale returns, the recorded first-in-first-out costs, expenses and stock
// corrections, and one page of rows per goods product and name sold in the range.
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/reports/reports.hpp"

namespace kv::reports {

namespace {

// Columns: return_total, cogs_return, expense_total, adjustment_gain, adjustment_loss,
// sale_discount, rows_return_total. Returns by their own date, at what they gave back net of its
// tax (their share of the sales' revenue after the receipt discount); expenses by the day of
// expense_date. A sale's discount is what its receipt took off its lines (the subtotal less the
// taxable amount, so a discount past the subtotal counts only up to it). rows_return_total is
// what the returns gave back of the goods the rows' search lets through: each line its share of
// its return, net of the return's tax.
constexpr std::string_view kOthers =
    "SELECT back.total, back.cogs, spent.total, corr.gain, corr.loss, off.total, goods.total "
    "FROM (SELECT "
    "COALESCE(SUM(sr.total - sr.tax_amount), 0.0) AS total, COALESCE(SUM((SELECT "
    "SUM(src.subtotal_cost) FROM sale_return_items sri CROSS JOIN sale_return_item_costs src ON "
    "src.sale_return_item_id = sri.id WHERE sri.sale_return_id = sr.id)), 0.0) AS cogs FROM "
    "sale_returns sr WHERE " KV_REPORT_RANGE("sr.created_at") ") back CROSS JOIN (SELECT COALESCE(SUM(e.amount), 0.0) AS "
    "total FROM expenses e WHERE date(e.expense_date) BETWEEN ?9 AND ?10) spent "
    "CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN sa.qty_delta > 0 THEN sa.total_cost END), 0.0) AS "
    "gain, COALESCE(SUM(CASE WHEN sa.qty_delta < 0 THEN sa.total_cost END), 0.0) AS loss FROM "
    "stock_adjustments sa WHERE " KV_REPORT_RANGE("sa.created_at") ") corr CROSS JOIN (SELECT "
    "COALESCE(SUM(s.subtotal - (s.total - s.tax_amount)), 0.0) AS total FROM sales s WHERE "
    KV_REPORT_RANGE("s.created_at") ") off CROSS JOIN (SELECT COALESCE(SUM(CASE WHEN sr.total > "
    "0 THEN sri.subtotal * (sr.total - sr.tax_amount) / sr.total ELSE 0.0 END), 0.0) AS total "
    "FROM sale_returns sr CROSS JOIN sale_return_items sri ON sri.sale_return_id = sr.id WHERE "
    KV_REPORT_RANGE("sr.created_at") " AND sri.product_type = 'barang' AND (?3 IS NULL OR "
    "sri.product_name LIKE ?3)) goods";

// The range's sale lines, each read once with what its cost rows recorded (NULL for a line
// without any, a service's).
constexpr std::string_view kSoldLines =
    "SELECT si.product_id, si.product_name, si.product_type, si.qty_base, si.subtotal, (SELECT "
    "SUM(sic.subtotal_cost) FROM sale_item_costs sic WHERE sic.sale_item_id = si.id) FROM sales s "
    "CROSS JOIN sale_items si ON si.sale_id = s.id WHERE " KV_REPORT_RANGE("s.created_at");

// The lines of one product id, name and type; its cost is that of its own lines.
struct Sold {
  std::string product_id;
  std::string product_name;
  std::string product_type;
  double qty = 0;
  double revenue = 0;
  double cogs = 0;
};

// The range's lines gathered by product id, name and type in one pass, in a hash table (a sort
// of every line by its long key grew faster than the lines did); in key order.
Result<std::vector<Sold>> sold_groups(db::Connection& conn, const ReportParams& params) {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index;
  std::vector<Sold> groups;
  std::string key;
  KV_TRY(each_row(conn, kSoldLines, params, [&](const db::Statement& line) {
    const std::string_view id = line.col_view(0);
    const std::string_view name = line.col_view(1);
    const std::string_view type = line.col_view(2);
    key.assign(id).append(1, '\0').append(name).append(1, '\0').append(type);
    auto found = index.find(std::string_view(key));
    if (found == index.end()) {
      found = index.emplace(key, groups.size()).first;
      groups.push_back(Sold{std::string(id), std::string(name), std::string(type)});
    }
    Sold& group = groups[found->second];
    group.qty += line.col_double(3);
    group.revenue += line.col_double(4);
    if (!line.is_null(5)) group.cogs += line.col_double(5);
  }));
  std::sort(groups.begin(), groups.end(), [](const Sold& a, const Sold& b) {
    return std::tie(a.product_id, a.product_name, a.product_type) <
           std::tie(b.product_id, b.product_name, b.product_type);
  });
  return groups;
}

double percent_of(double part, double whole) {
  return guarded_ratio(part, whole) * 100;
}

json::Value profit_row(const Sold& sold) {
  return json::Object{{"product_id", sold.product_id},
                      {"product_name", sold.product_name},
                      {"qty_sold", sold.qty},
                      {"revenue", sold.revenue},
                      {"cogs", sold.cogs},
                      {"profit", sold.revenue - sold.cogs},
                      {"margin_pct", percent_of(sold.revenue - sold.cogs, sold.revenue)}};
}

}  // namespace

Result<json::Value> report_profit(db::Connection& conn, const ReportParams& params) {
  auto groups = sold_groups(conn, params);
  if (!groups) return std::move(groups).error();
  // Every line counts in the statement; the rows list the goods the search lets through, largest
  // revenue first.
  double revenue_barang = 0, revenue_jasa = 0, cogs = 0;
  std::vector<const Sold*> listed;
  for (const Sold& sold : *groups) {
    if (sold.product_type == "barang") revenue_barang += sold.revenue;
    if (sold.product_type == "jasa") revenue_jasa += sold.revenue;
    cogs += sold.cogs;
    if (sold.product_type == "barang" &&
        (!params.pattern || like_match(*params.pattern, sold.product_name))) {
      listed.push_back(&sold);
    }
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Sold* a, const Sold* b) { return a->revenue > b->revenue; });
  // The rows' own sums over every page, so that a box over the rows agrees with their TOTAL
  // under a search too; the figures above stay the shop's.
  double rows_qty = 0, rows_revenue = 0, rows_cogs = 0;
  for (const Sold* sold : listed) {
    rows_qty += sold->qty;
    rows_revenue += sold->revenue;
    rows_cogs += sold->cogs;
  }
  const auto total = static_cast<std::int64_t>(listed.size());
  json::Array items;
  const Window window = page_window(params.paging, listed.size());
  for (std::size_t i = window.first; i < window.last; ++i) items.push_back(profit_row(*listed[i]));
  json::Object summary;
  KV_TRY(one_row(conn, kOthers, params, [&](const db::Statement& row) {
    double return_total = row_get_number(row, 0);
    double cogs_return = row_get_number(row, 1);
    double expense_total = row_get_number(row, 2);
    double gain = row_get_number(row, 3);
    double loss = row_get_number(row, 4);
    double sale_discount = row_get_number(row, 5);
    double rows_return_total = row_get_number(row, 6);
    double gross_revenue = revenue_barang + revenue_jasa;
    // The receipts' discounts were never received: revenue is net of them as of the returns.
    double net_revenue = gross_revenue - sale_discount - return_total;
    double net_cogs = cogs - cogs_return;
    double gross_profit = net_revenue - net_cogs;
    // A minus correction's loss is already an expense of the same day: only the gain is added.
    double net_profit = (gross_profit - expense_total) + gain;
    summary = json::Object{{"revenue_barang", revenue_barang},
                           {"revenue_jasa", revenue_jasa},
                           {"gross_revenue", gross_revenue},
                           {"sale_discount", sale_discount},
                           {"return_total", return_total},
                           {"net_revenue", net_revenue},
                           {"cogs", cogs},
                           {"cogs_return", cogs_return},
                           {"net_cogs", net_cogs},
                           {"gross_profit", gross_profit},
                           {"margin_pct", percent_of(gross_profit, net_revenue)},
                           {"expense_total", expense_total},
                           {"adjustment_loss", loss},
                           {"adjustment_gain", gain},
                           {"net_profit", net_profit},
                           {"net_margin_pct", percent_of(net_profit, net_revenue)},
                           {"rows_qty_sold", rows_qty},
                           {"rows_revenue", rows_revenue},
                           {"rows_cogs", rows_cogs},
                           {"rows_profit", rows_revenue - rows_cogs},
                           {"rows_return_total", rows_return_total}};
  }));
  return reply_frame(params, total, std::move(items), std::move(summary));
}

}  // namespace kv::reports
