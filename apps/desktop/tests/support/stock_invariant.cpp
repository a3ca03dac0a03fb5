#include "support/stock_invariant.hpp"

#include "core/util/number.hpp"

namespace kvtest {

namespace {

constexpr const char* kMismatchSql = R"SQL(
SELECT id, layers, stock FROM (
  SELECT p.id AS id, COALESCE(p.stock_base, 0) AS stock,
         COALESCE((SELECT SUM(l.qty_remaining) FROM inventory_layers l
                   WHERE l.product_id = p.id), 0) AS layers
  FROM products p)
WHERE abs(layers - stock) > 1e-6 ORDER BY id
)SQL";

}  // namespace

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
