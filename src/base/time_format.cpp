/*
 * Turns moments into broken-down local time and RFC 3339 text. The zone offset is read from
 * tm_gmtoff on POSIX and found by a round trip through _mkgmtime on Windows.
 */
#include "base/time_format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace base {

std::tm localTime(std::time_t when) {
  std::tm tm{};
#ifdef _WIN32
  ::localtime_s(&tm, &when);
#else
  ::localtime_r(&when, &tm);
#endif
  return tm;
}

std::string rfc3339Local(std::chrono::system_clock::time_point when, bool fraction) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  std::time_t secs = std::time_t(ns / 1'000'000'000);
  long frac = long(ns % 1'000'000'000);
  // Before the epoch the remainder is negative: -1.5 s gives secs -1 and frac -500000000, which
  // are corrected to -2 and 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm = localTime(secs);
#ifdef _WIN32
  // Windows' struct tm has no offset field: the local wall time read as if
  // it were UTC, minus the moment itself.
  std::tm local = tm;
  long offset = long(::_mkgmtime(&local) - secs);
#else
  long offset = tm.tm_gmtoff;
#endif
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fraction && frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    // Trims trailing zeros, so 120000000 becomes "12".
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  // E.g. an offset of 19800 seconds gives "+05:30".
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset / 60 % 60);
}

}  // namespace base
