#pragma once
// Whether a TCP port can be listened on right now.
#include <cstdint>

#include "base/error.hpp"

namespace platform {

// Opens a listener on all local addresses at `port` and closes it at once.
// Fails with the system's text, e.g. "listen tcp :25565: bind: Address
// already in use".
base::Status probeListenPort(std::uint16_t port);

}  // namespace platform
