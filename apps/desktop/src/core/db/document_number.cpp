#include "core/db/document_number.hpp"

#include <algorithm>
#include <atomic>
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

// Per table, the last second this process handed out. Under a sustained burst the numbers run
// ahead of the clock; the search starts here instead of probing every taken second from now.
// It is only where the search starts: every candidate is still looked up.
std::atomic<std::time_t>& last_issued(NumberedTable table) {
  static std::atomic<std::time_t> last[4] = {};
  return last[static_cast<int>(table)];
}

}  // namespace

Result<std::string> next_document_number(Connection& conn, NumberedTable table,
                                         std::string_view prefix) {
  std::atomic<std::time_t>& last = last_issued(table);
  for (std::time_t second = std::max(std::time(nullptr), last.load());; ++second) {
    std::string number = number_at(prefix, second);
    auto stmt = conn.query(exists_sql(table), number);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) {
      last.store(second);
      return number;
    }
  }
}

}  // namespace kv::db
