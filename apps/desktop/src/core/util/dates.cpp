/*
 * Works out local calendar days and turns local times into UTC text whose string order is time
 * order. Days are held as sys_days counts, so comparing them or adding to them crosses month and
 * year ends without special cases, while localtime_r and mktime supply the zone. is_calendar_date,
 * bound_day and local_moment_utc check the text they get; the day-start and day-end functions
 * parse theirs unchecked and need a date that has already passed.
 */
#include "core/util/dates.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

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

std::tm local_parts(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

sys_days day_of(const std::tm& parts) {
  return sys_days{std::chrono::year{parts.tm_year + 1900} /
                  std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)} /
                  std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
}

sys_days local_day_now() {
  return day_of(local_parts(std::time(nullptr)));
}

// The digits of text[from, from + count) as a number; -1 when any is not a digit.
int digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  // The caller must have made sure that from + count lies within the text; no bound is tested
  // here.
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A calendar date's day; the caller has checked it with is_calendar_date.
sys_days parse_day(std::string_view text) {
  return sys_days{std::chrono::year{digits(text, 0, 4)} /
                  std::chrono::month{static_cast<unsigned>(digits(text, 5, 2))} /
                  std::chrono::day{static_cast<unsigned>(digits(text, 8, 2))}};
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS." followed by digits.
bool is_time_of_day(std::string_view t) {
  // Each length is tested before the positions it covers are read, so a short text is refused, not
  // read past its end.
  if (t.size() < 5 || t[2] != ':') return false;
  int hour = digits(t, 0, 2), minute = digits(t, 3, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  if (t.size() == 5) return true;
  if (t.size() < 8 || t[5] != ':') return false;
  int second = digits(t, 6, 2);
  if (second < 0 || second > 59) return false;
  if (t.size() == 8) return true;
  return t[8] == '.' && t.size() > 9 && digits(t, 9, t.size() - 9) >= 0;
}

std::string day_start_utc(sys_days wanted) {
  std::chrono::year_month_day ymd{wanted};
  // The hour, minute and second stay 0, which asks mktime for midnight.
  std::tm parts{};
  parts.tm_year = static_cast<int>(ymd.year()) - 1900;
  parts.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  parts.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  // -1 lets mktime find out whether summer time holds on that date; the 0 left by the initializer
  // would claim standard time and could put the start an hour off.
  parts.tm_isdst = -1;
  std::time_t start = std::mktime(&parts);
  // Where a clock change skips midnight, mktime may answer a moment of the day before; the day
  // then begins at the change, the rest of that evening later.
  std::tm shown = local_parts(start);
  if (day_of(shown) < wanted) {
    // An answer of 23:00:00 the evening before adds 86400 - 82800 = 3600 seconds, which lands on
    // the change itself.
    start += 86400 - (shown.tm_hour * 3600 + shown.tm_min * 60 + shown.tm_sec);
  }
  std::tm utc{};
  gmtime_r(&start, &utc);
  // Past the four-digit years the text order of stored moments no longer holds.
  if (utc.tm_year + 1900 < 0) return "0000-01-01 00:00:00";
  // Hour 24 sorts after every real moment of that day, so the bound still includes them all;
  // "10000-..." would sort before "2024-...". The end of 9999-12-31 gets here in UTC and in zones
  // west of it.
  if (utc.tm_year + 1900 > 9999) return "9999-12-31 24:00:00";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

}  // namespace

std::string local_today() {
  return date_text(local_day_now());
}

bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year = digits(text, 0, 4);
  int month = digits(text, 5, 2);
  int day = digits(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return false;
  // year_month_day can hold a day that does not exist, and ok() then tells: month 0 and 2023-02-29
  // both fail there.
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  return ymd.ok();
}

std::optional<std::string> bound_day(std::string_view text) {
  if (text == "now") return local_today();
  if (text.size() < 10 || !is_calendar_date(text.substr(0, 10))) return std::nullopt;
  // A separator with nothing after it leaves an empty time, which is_time_of_day refuses.
  if (text.size() > 10 &&
      ((text[10] != ' ' && text[10] != 'T') || !is_time_of_day(text.substr(11)))) {
    return std::nullopt;
  }
  // The time is checked but then dropped, with no zone shift: "2024-02-29T23:30" gives
  // "2024-02-29".
  return std::string(text.substr(0, 10));
}

std::optional<std::string> local_moment_utc(std::string_view local) {
  // A length of 19 leaves 8 characters for the time, so of the forms is_time_of_day takes only
  // "HH:MM:SS" can pass, and the fixed positions read below all exist.
  if (local.size() != 19 || local[10] != ' ' || !is_calendar_date(local.substr(0, 10)) ||
      !is_time_of_day(local.substr(11))) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = digits(local, 0, 4) - 1900;
  parts.tm_mon = digits(local, 5, 2) - 1;
  parts.tm_mday = digits(local, 8, 2);
  parts.tm_hour = digits(local, 11, 2);
  parts.tm_min = digits(local, 14, 2);
  parts.tm_sec = digits(local, 17, 2);
  // The zone rules decide about summer time; a local time that occurs twice when clocks go back
  // gets whichever moment mktime picks.
  parts.tm_isdst = -1;
  const std::time_t moment = std::mktime(&parts);
  std::tm utc{};
  if (moment == static_cast<std::time_t>(-1) || gmtime_r(&moment, &utc) == nullptr) {
    return std::nullopt;
  }
  if (utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(buf);
}

std::string local_day_start_utc(std::string_view day) {
  return day_start_utc(parse_day(day));
}

std::string local_day_end_utc(std::string_view day) {
  // Asks for the start of the next day instead of adding 86400 seconds, since a day with a clock
  // change may last 23 or 25 hours.
  return day_start_utc(parse_day(day) + days{1});
}

std::string default_due_date(const std::optional<std::string>& given) {
  if (given) return *given;
  // Counts days, not a calendar month: from 2024-01-31 the result is 2024-03-01.
  return date_text(local_day_now() + days{30});
}

}  // namespace kv
