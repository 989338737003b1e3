/*
 * Decides whether a crashed server restarts and how long it waits first, using a sliding
 * ten-minute window of past restarts. A refused crash is not recorded, so restarts are allowed
 * again once older ones leave the window.
 */
#include "servers/crash_restart.hpp"

#include <iterator>

namespace servers {

RestartDecision CrashHistory::onCrash(Clock::time_point now, const std::string& failure) {
  while (!restarts_.empty() && now - restarts_.front() >= kCrashWindow) restarts_.pop_front();
  constexpr std::size_t kAttempts = std::size(kRestartDelays);
  if (restarts_.size() >= kAttempts)
    return {.line = "[Tarvelo] Server crashed " + std::to_string(kAttempts) +
                    " times in 10 minutes; not restarting\n"};
  restarts_.push_back(now);
  std::size_t attempt = restarts_.size();
  // The attempt number picks the delay. For example, crashes at 0, 1 and 2 minutes wait 5, 15 and
  // 45 s; a fourth at 3 minutes is refused. A crash at 10 minutes drops the first entry and
  // becomes attempt 3, waiting 45 s.
  auto delay = kRestartDelays[attempt - 1];
  return {.restart = true,
          .delay = delay,
          .line = "[Tarvelo] Server crashed (" + failure + "); restarting in " +
                  std::to_string(delay.count()) + " s (attempt " + std::to_string(attempt) +
                  " of " + std::to_string(kAttempts) + ")\n"};
}

}  // namespace servers
