/*
 * Runs backups at a fixed interval until stopped. The wait is passed in, so callers can use
 * waitUnlessStopped or a substitute, and the loop ends once the wait reports a stop.
 */
#include "servers/backup_schedule.hpp"

#include <condition_variable>
#include <mutex>

namespace servers {

bool waitUnlessStopped(std::chrono::seconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // The predicate is always false, so only the deadline or a stop request ends the wait.
  woken.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

void runBackupSchedule(std::int64_t hours, const ScheduleWait& wait, std::stop_token stop,
                       const std::function<base::Result<std::string>()>& backupNow,
                       const std::function<void(const std::string&)>& logLine) {
  if (hours <= 0) return;
  while (wait(std::chrono::hours(hours), stop)) {
    auto made = backupNow();
    logLine(made ? "[Tarvelo] Scheduled backup made: " + *made + "\n"
                 : "[Tarvelo] Scheduled backup failed: " + made.error().text() + "\n");
  }
}

}  // namespace servers
