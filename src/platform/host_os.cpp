/*
 * Builds the fixed HostOs values for Windows and Linux; current() picks one at compile time, and
 * both report amd64.
 */
#include "platform/host_os.hpp"

namespace platform {

HostOs HostOs::windowsHost() { return {"windows", "amd64", "windows", ';'}; }
HostOs HostOs::linuxHost() { return {"linux", "amd64", "linux", ':'}; }

HostOs HostOs::current() {
#ifdef _WIN32
  return windowsHost();
#else
  return linuxHost();
#endif
}

}  // namespace platform
