#pragma once
// Backups every few hours while a server runs.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.hpp"

namespace servers {

// Waits `d` unless `stop` is requested first; false when it was.
using ScheduleWait = std::function<bool(std::chrono::seconds d, std::stop_token stop)>;

// The wait of a real schedule: a condition variable woken by `stop`.
bool waitUnlessStopped(std::chrono::seconds d, std::stop_token stop);

// Every `hours` hours, the first time `hours` after the call, until `stop`:
// runs `backupNow` and tells `logLine` how it went.
void runBackupSchedule(std::int64_t hours, const ScheduleWait& wait, std::stop_token stop,
                       const std::function<base::Result<std::string>()>& backupNow,
                       const std::function<void(const std::string&)>& logLine);

}  // namespace servers
