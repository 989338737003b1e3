/*
 * Client options for sign-in requests: 50-second timeout, at most ten redirects, and the given
 * routing.
 */
#include "auth/auth_client.hpp"

#include <chrono>

namespace auth {

net::ClientOptions authClientOptions(net::Routing routing) {
  net::ClientOptions o;
  o.timeout = std::chrono::seconds(50);
  o.redirects = net::followUpTo(10);
  o.routing = std::move(routing);
  return o;
}

}  // namespace auth
