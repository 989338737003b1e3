/*
 * Checks on Windows whether a TCP port can be listened on by binding a listener on every local
 * address and closing it at once. Winsock is started and cleaned up around each call. An IPv6
 * socket that also accepts IPv4 is tried first, so a holder on either family is noticed, and plain
 * IPv4 is used where no IPv6 socket can be made.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/port_probe.hpp"

namespace platform {

base::Status probeListenPort(std::uint16_t port) {
  std::string what = "listen tcp :" + std::to_string(port);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return base::fail(what + ": winsock unavailable");
  SOCKET s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  bool v6 = s != INVALID_SOCKET;
  if (!v6) s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    WSACleanup();
    return base::fail(what + ": socket: error " + std::to_string(WSAGetLastError()));
  }
  int rc;
  if (v6) {
    DWORD off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(port);
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // listen runs only after a successful bind, and err is read before closesocket and WSACleanup
  // run.
  if (rc == 0) rc = ::listen(s, 1);
  int err = rc == 0 ? 0 : WSAGetLastError();
  ::closesocket(s);
  WSACleanup();
  // WSAEADDRINUSE gets the system's own wording; any other code is reported by its number.
  if (err != 0)
    return base::fail(what + ": bind: " +
                      (err == WSAEADDRINUSE ? std::string("Only one usage of each socket address "
                                                          "(protocol/network address/port) is "
                                                          "normally permitted.")
                                            : "error " + std::to_string(err)));
  return {};
}

}  // namespace platform
