#pragma once
// When a crashed server is started again: after 5, 15 and 45 seconds, and
// not at all once it has been restarted three times within ten minutes.
#include <chrono>
#include <deque>
#include <string>

namespace servers {

inline constexpr std::chrono::seconds kRestartDelays[] = {
    std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(45)};
inline constexpr std::chrono::minutes kCrashWindow{10};

struct RestartDecision {
  bool restart = false;
  std::chrono::seconds delay{0};
  std::string line;  // the log line that says what happens, with its line feed
};

// The restarts of one server, kept while the launcher runs.
class CrashHistory {
 public:
  using Clock = std::chrono::steady_clock;
  // `failure` is how the run ended ("exit status 3").
  RestartDecision onCrash(Clock::time_point now, const std::string& failure);

 private:
  std::deque<Clock::time_point> restarts_;
};

}  // namespace servers
