#include "core/sales/after_returns.hpp"

#include <algorithm>
#include <string>

#include "core/sales/pricing.hpp"

namespace kv::sales {

namespace {

constexpr std::string_view kSaleSql =
    "SELECT payment_method, paid_amount, total, "
    "(SELECT COALESCE(SUM(total), 0.0) FROM sale_returns WHERE sale_id = sales.id) "
    "FROM sales WHERE id = ?";
constexpr std::string_view kReceivableSql =
    "UPDATE receivables SET amount = ?, status = ? WHERE sale_id = ?";
constexpr std::string_view kSaleStatusSql = "UPDATE sales SET payment_status = ? WHERE id = ?";

}  // namespace

Status recompute_sale_after_returns(db::Connection& conn, std::string_view sale_id) {
  double paid = 0;
  double net = 0;
  {
    auto stmt = conn.query(kSaleSql, sale_id);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return not_found("Penjualan tidak ditemukan");
    if (stmt->col_text(0) != "kredit") return Ok{};
    paid = stmt->col_double(1);
    net = stmt->col_double(2) - stmt->col_double(3);
  }
  double amount = std::max(net, 0.0);
  auto receivable = conn.execute(kReceivableSql, amount, debt_status(paid, amount), sale_id);
  if (!receivable) return std::move(receivable).error();
  auto sale = conn.execute(kSaleStatusSql, debt_status(paid, net), sale_id);
  if (!sale) return std::move(sale).error();
  return Ok{};
}

}  // namespace kv::sales
