#pragma once
// Per-session named locks that mark a running launcher. On Windows these are
// named mutexes in the "Local\" namespace; elsewhere a file lock on
// "<name>.lock" in the runtime folder, which the kernel drops when the
// process ends however it ends.
#include <string_view>

namespace platform {

// Takes this release's lock and holds it for the life of the process.
// Returns true when another process already holds it. A lock that cannot be
// created at all counts as "not running".
bool acquireInstanceLock(std::string_view name);

// True when some other process holds the named lock now.
bool instanceLockHeld(std::string_view name);

}  // namespace platform
