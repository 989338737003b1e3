#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace platform {

namespace {

fs::path lockPath(std::string_view name) {
  std::string dir = env("XDG_RUNTIME_DIR");
  if (!dir.empty()) return fs::path(dir) / (std::string(name) + ".lock");
  return fs::path("/tmp") / (std::string(name) + "-" + std::to_string(::getuid()) + ".lock");
}

}  // namespace

bool acquireInstanceLock(std::string_view name) {
  // O_CLOEXEC matters: a game or server started by us must not inherit the
  // lock and keep it after we are gone.
  int fd = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;  // ours now; fd stays open
  bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool instanceLockHeld(std::string_view name) {
  int fd = ::open(lockPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never created: nobody runs that release
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace platform
