// Instants as text for the files the shop exports.
#pragma once

#include <chrono>
#include <string>

namespace kv {

// RFC 3339 in UTC with the offset written "+00:00": the fraction only when it is not zero,
// with 3, 6 or 9 digits, the fewest that show it whole.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// The local calendar date of the instant as "%Y-%m-%d".
std::string local_date(std::chrono::system_clock::time_point when);

}  // namespace kv
