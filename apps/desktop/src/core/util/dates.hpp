// Calendar dates as the shop uses them: "YYYY-MM-DD" text. The shop's day is the local day of
// this PC's time zone (what localtime gives); stored moments are UTC, "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Today's local date, "YYYY-MM-DD".
std::string local_today();

// True for exactly "YYYY-MM-DD" naming a day that exists (leap years included): "2024-02-29"
// is one, "2023-02-29", "2024-2-9" and "2024-02-29 10:00" are not.
bool is_calendar_date(std::string_view text);

// The day that a date bound of a request names: a calendar date alone, or followed by a blank
// or "T" and a time ("HH:MM", "HH:MM:SS", "HH:MM:SS.fff"), or "now" for the local today; none for
// any other text.
std::optional<std::string> bound_day(std::string_view text);

// The UTC moment, as the database stores moments, at which the local day `day` (a calendar
// date) begins: its first instant, also where a clock change skips its midnight. The end of
// the day is where the next one begins.
std::string local_day_start_utc(std::string_view day);
std::string local_day_end_utc(std::string_view day);

// The UTC moment ("YYYY-MM-DD HH:MM:SS") of a local time "YYYY-MM-DD HH:MM:SS" of this PC's
// zone; none for another form or a moment outside the four-digit years. A local time that a
// clock change skips counts as the moment the clock shows it after the change.
std::optional<std::string> local_moment_utc(std::string_view local);

// The due date of a debt: the given text unchanged when there is one (even empty), else the
// local date 30 days from today.
std::string default_due_date(const std::optional<std::string>& given = std::nullopt);

}  // namespace kv
