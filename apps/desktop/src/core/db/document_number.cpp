#include "core/db/document_number.hpp"

#include <algorithm>
#include <ctime>
#include <optional>

namespace kv::db {

namespace {

// The largest number of this form from a given one on: under a steady load numbers run ahead
// of the clock, and the next free second follows the last one taken.
std::string_view latest_sql(NumberedTable table) {
  switch (table) {
    case NumberedTable::sales:
      return "SELECT MAX(invoice_no) FROM sales WHERE invoice_no >= ?1 AND invoice_no <= ?2";
    case NumberedTable::purchases:
      return "SELECT MAX(invoice_no) FROM purchases WHERE invoice_no >= ?1 AND invoice_no <= ?2";
    case NumberedTable::sale_returns:
      return "SELECT MAX(return_no) FROM sale_returns WHERE return_no >= ?1 AND return_no <= ?2";
    case NumberedTable::purchase_returns:
      return "SELECT MAX(return_no) FROM purchase_returns WHERE return_no >= ?1 AND "
             "return_no <= ?2";
  }
  return {};
}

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

// The second a number of ours names, or none for another form.
std::optional<std::time_t> second_of(std::string_view number, std::string_view prefix) {
  if (number.size() != prefix.size() + 14 || number.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  std::tm utc{};
  const std::string digits(number.substr(prefix.size()));
  const char* end = strptime(digits.c_str(), "%Y%m%d%H%M%S", &utc);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&utc);
}

}  // namespace

Result<std::string> next_document_number(Connection& conn, NumberedTable table,
                                         std::string_view prefix) {
  std::time_t second = std::time(nullptr);
  {
    auto stmt = conn.query(latest_sql(table), number_at(prefix, second), std::string(prefix) + "~");
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row && !stmt->is_null(0)) {
      if (auto last = second_of(stmt->col_text(0), prefix)) second = std::max(second, *last + 1);
    }
  }
  for (;; ++second) {
    std::string number = number_at(prefix, second);
    auto stmt = conn.query(exists_sql(table), number);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return number;
  }
}

}  // namespace kv::db
