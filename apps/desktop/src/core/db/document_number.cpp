#include "core/db/document_number.hpp"

#include <ctime>

namespace kv::db {

namespace {

std::string_view exists_sql(NumberedTable table) {
  switch (table) {
    case NumberedTable::sales:
      return "SELECT 1 FROM sales WHERE invoice_no = ?";
    case NumberedTable::purchases:
      return "SELECT 1 FROM purchases WHERE invoice_no = ?";
    case NumberedTable::sale_returns:
      return "SELECT 1 FROM sale_returns WHERE return_no = ?";
    case NumberedTable::purchase_returns:
      return "SELECT 1 FROM purchase_returns WHERE return_no = ?";
  }
  return {};
}

std::string number_at(std::string_view prefix, std::time_t second) {
  std::tm utc{};
  gmtime_r(&second, &utc);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
  return std::string(prefix) + stamp;
}

}  // namespace

Result<std::string> next_document_number(Connection& conn, NumberedTable table,
                                         std::string_view prefix) {
  for (std::time_t second = std::time(nullptr);; ++second) {
    std::string number = number_at(prefix, second);
    auto stmt = conn.query(exists_sql(table), number);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return number;
  }
}

}  // namespace kv::db
