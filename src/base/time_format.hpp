#pragma once
// Timestamps as RFC 3339 text in the machine's local time zone.
#include <chrono>
#include <string>

namespace base {

// "2026-12-15T02:05:09-05:00", "Z" for UTC. With `fraction`, the sub-second
// part follows the seconds without trailing zeros (none when whole).
std::string rfc3339Local(std::chrono::system_clock::time_point when, bool fraction = false);

}  // namespace base
