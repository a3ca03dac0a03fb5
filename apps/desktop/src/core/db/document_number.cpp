#include "core/db/document_number.hpp"

#include <algorithm>
#include <ctime>
#include <optional>

namespace kv::db {

namespace {

// The numbers from the current second's on, newest first, up to the largest 14 digits can
// write: under a steady load numbers run ahead of the clock, and the next free second follows
// the newest one taken. Numbers of another form ("JL-X", imported ones) sort outside the range
// or are passed over one by one, so they never make the search walk the seconds.
std::string_view newest_sql(NumberedTable table) {
  switch (table) {
    case NumberedTable::sales:
      return "SELECT invoice_no FROM sales WHERE invoice_no >= ?1 AND invoice_no <= ?2 "
             "ORDER BY invoice_no DESC";
    case NumberedTable::purchases:
      return "SELECT invoice_no FROM purchases WHERE invoice_no >= ?1 AND invoice_no <= ?2 "
             "ORDER BY invoice_no DESC";
    case NumberedTable::sale_returns:
      return "SELECT return_no FROM sale_returns WHERE return_no >= ?1 AND return_no <= ?2 "
             "ORDER BY return_no DESC";
    case NumberedTable::purchase_returns:
      return "SELECT return_no FROM purchase_returns WHERE return_no >= ?1 AND return_no <= ?2 "
             "ORDER BY return_no DESC";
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
  auto stmt = conn.query(newest_sql(table), number_at(prefix, second),
                         std::string(prefix) + "99999999999999");
  if (!stmt) return std::move(stmt).error();
  // Every number of our form in the range names a second no later than the newest, and the
  // form sorts as the seconds do, so the one after the newest is free.
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    if (auto last = second_of(stmt->col_text(0), prefix)) {
      second = std::max(second, *last + 1);
      break;
    }
  }
  return number_at(prefix, second);
}

}  // namespace kv::db
