#pragma once
#include <string_view>

namespace base {

// One line of the process log on standard error, prefixed with the local date
// and time as "2006/01/02 15:04:05 ".
void logLine(std::string_view text);

}  // namespace base
