#pragma once
// What bounds one outbound request besides the client's own time-out: a
// deadline and a stop token. Every network call takes one.
#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace net {

struct Context {
  using Clock = std::chrono::steady_clock;

  Clock::time_point deadline = Clock::time_point::max();
  std::stop_token stop;

  // The same context with a deadline no later than now + timeout.
  Context withTimeout(std::chrono::milliseconds timeout) const {
    Context c = *this;
    c.deadline = std::min(deadline, Clock::now() + timeout);
    return c;
  }

  // Why the context has ended, or nothing while it still runs.
  std::optional<std::string> ended() const {
    if (stop.stop_requested()) return "context canceled";
    if (Clock::now() >= deadline) return "context deadline exceeded";
    return std::nullopt;
  }
};

}  // namespace net
