#pragma once
// What bounds one outbound request besides the client's own time-out: a
// deadline and a stop token. Every network call takes one.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace net {

// How far a bulk download has come: items (files) and body bytes.
struct BatchProgress {
  std::size_t itemsDone = 0;
  std::size_t items = 0;
  std::uint64_t bytesDone = 0;  // body bytes received so far
  std::uint64_t bytes = 0;      // the bytes expected in all, when known; else 0
};

struct Context {
  using Clock = std::chrono::steady_clock;

  Clock::time_point deadline = Clock::time_point::max();
  std::stop_token stop;
  // Told how each bulk download under this context is going, on the thread
  // that runs it, a few times a second and once at its end. May be empty.
  std::function<void(const BatchProgress&)> progress;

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
