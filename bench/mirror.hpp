#pragma once
// The benchmarks' local mirror: every upstream host sent to one address and
// trusted through the mirror's own CA.
#include <string>
#include <string_view>

#include "net/client.hpp"
#include "net/hosts.hpp"

namespace bench {

inline net::Routing mirrorRouting(const std::string& caFile, const std::string& address) {
  net::Routing routing{.caFile = caFile};
  for (std::string_view host : net::hosts::all) routing.hosts.emplace_back(host, address);
  return routing;
}

}  // namespace bench
