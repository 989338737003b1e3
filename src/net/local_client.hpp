#pragma once
// A plain HTTP GET with an overall time-out, for talking to another copy of
// ourselves on the loopback address. Never goes through a proxy.
#include <chrono>
#include <string>

#include "base/error.hpp"

namespace net {

struct LocalReply {
  long status = 0;
  std::string body;
};

base::Result<LocalReply> getLocal(const std::string& url, std::chrono::milliseconds timeout,
                                  std::size_t maxBody = 1 << 20);

}  // namespace net
