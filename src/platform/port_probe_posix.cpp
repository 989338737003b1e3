#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/port_probe.hpp"

namespace platform {

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

base::Status probeListenPort(std::uint16_t port) {
  std::string what = "listen tcp :" + std::to_string(port);
  Socket s;
  // Dual-stack first, so a holder on either IPv4 or IPv6 is noticed; plain
  // IPv4 where the machine has no IPv6.
  bool v6 = true;
  s.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) {
    v6 = false;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (s.fd < 0) return base::fail(base::Error::fromErrno(what + ": socket", errno));
  int on = 1, off = 0;
  // Like any server socket: old connections in TIME_WAIT do not count as a
  // holder, a live listener still does.
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc;
  if (v6) {
    ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(port);
    rc = ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    rc = ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) return base::fail(base::Error::fromErrno(what + ": bind", errno));
  if (::listen(s.fd, 1) != 0) return base::fail(base::Error::fromErrno(what + ": listen", errno));
  return {};
}

}  // namespace platform
