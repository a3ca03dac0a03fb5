/*
 * Splits a system_clock instant into calendar fields with the reentrant gmtime_r or localtime_r
 * and prints them at fixed widths. Both public functions go through one helper and differ in the
 * zone they ask it for; only the UTC form keeps the fraction of a second.
 */
#include "core/util/clock.hpp"

#include <cstdio>
#include <ctime>

namespace kv {

namespace {

std::tm calendar(std::time_t second, bool utc) {
  std::tm parts{};
  if (utc) {
    gmtime_r(&second, &parts);
  } else {
    localtime_r(&second, &parts);
  }
  return parts;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  // Rounding down keeps the remainder at 0 or more before 1970 too: -0.25 s gives whole -1 and
  // nanos 750,000,000.
  auto whole = floor<seconds>(since);
  long long nanos = duration_cast<nanoseconds>(since - whole).count();
  std::tm utc = calendar(static_cast<std::time_t>(whole.count()), true);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out(text, static_cast<std::size_t>(n));
  if (nanos != 0) {
    int digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    long long shown = digits == 3 ? nanos / 1'000'000 : digits == 6 ? nanos / 1'000 : nanos;
    // Zero padding holds the fraction's place value: 5,000,000 ns prints as ".005".
    n = std::snprintf(text, sizeof text, ".%0*lld", digits, shown);
    out.append(text, static_cast<std::size_t>(n));
  }
  return out + "+00:00";
}

std::string local_date(std::chrono::system_clock::time_point when) {
  std::tm local =
      calendar(static_cast<std::time_t>(std::chrono::system_clock::to_time_t(when)), false);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace kv
