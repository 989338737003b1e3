#pragma once
// The Playit tunnel agent: an outside program the user installs and signs in
// to on their own. We only start it; we never talk to it, watch it or stop it.
#include <string_view>

#include "base/error.hpp"

namespace files {

// Starts the agent at `exePath` (surrounding white space ignored) with no
// arguments and its standard streams on the null device.
base::Status launchPlayit(std::string_view exePath);

}  // namespace files
