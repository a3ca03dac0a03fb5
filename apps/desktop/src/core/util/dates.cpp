#include "core/util/dates.hpp"

#include <chrono>
#include <cstdio>

namespace kv {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

std::string date_text(sys_days day) {
  std::chrono::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

sys_days utc_day_now() {
  return std::chrono::floor<days>(std::chrono::system_clock::now());
}

// The digits of text[from, from + count) as a number; -1 when any is not a digit.
int digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string utc_today() {
  return date_text(utc_day_now());
}

bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year = digits(text, 0, 4);
  int month = digits(text, 5, 2);
  int day = digits(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return false;
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  return ymd.ok();
}

std::string default_due_date(const std::optional<std::string>& given) {
  if (given) return *given;
  return date_text(utc_day_now() + days{30});
}

}  // namespace kv
