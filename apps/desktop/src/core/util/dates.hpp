// Calendar dates as the shop stores them: "YYYY-MM-DD" text on the UTC calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Today's UTC date, "YYYY-MM-DD".
std::string utc_today();

// True for exactly "YYYY-MM-DD" naming a day that exists (leap years included): "2024-02-29"
// is one, "2023-02-29", "2024-2-9" and "2024-02-29 10:00" are not.
bool is_calendar_date(std::string_view text);

// The due date of a debt: the given text unchanged when there is one (even empty), else the
// UTC date 30 days from now.
std::string default_due_date(const std::optional<std::string>& given = std::nullopt);

}  // namespace kv
