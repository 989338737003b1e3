#pragma once
// Timestamps as RFC 3339 text in the machine's local time zone.
#include <chrono>
#include <ctime>
#include <string>

namespace base {

// The broken-down local time of a moment.
std::tm localTime(std::time_t when);

// "2026-12-15T02:05:09-05:00", "Z" for UTC. With `fraction`, the sub-second
// part follows the seconds without trailing zeros (none when whole).
std::string rfc3339Local(std::chrono::system_clock::time_point when, bool fraction = false);

}  // namespace base
