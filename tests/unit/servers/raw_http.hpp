#pragma once
// A visitor's side of HTTP, written byte by byte over a real socket, so tests
// can send what browsers never would (slow, oversized, unfinished requests).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace rawhttp {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A connected socket; -1 when the connection was refused.
inline int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends everything unless the peer goes away; false then.
inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Everything the server sends until it closes or `limit` passes.
inline std::string readUntilClose(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}

// The first reply in `raw`; its body runs to Content-Length or to the end.
inline std::optional<Reply> parseReply(std::string_view raw) {
  auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos || !raw.starts_with("HTTP/1.")) return std::nullopt;
  Reply r;
  r.status = std::stoi(std::string(raw.substr(9, 3)));
  std::string_view head = raw.substr(0, headEnd);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    std::size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(pos + 2, next == std::string_view::npos ? next : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      r.headers[base::text::toLowerAscii(line.substr(0, colon))] =
          base::text::trimSpace(line.substr(colon + 1));
    pos = next;
  }
  std::string_view body = raw.substr(headEnd + 4);
  if (auto length = r.headers.find("content-length"); length != r.headers.end())
    body = body.substr(0, std::stoul(length->second));
  r.body = std::string(body);
  return r;
}

// One whole reply (headers and Content-Length body) on a kept-alive connection.
inline std::optional<Reply> readReply(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string raw;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, &c, 1, 0) != 1) break;
    raw += c;
    if (auto r = parseReply(raw); r && r->body.size() == std::stoul(r->header("content-length")))
      return r;
  }
  return std::nullopt;
}

// One request on a fresh connection; the request should ask to close.
inline std::optional<Reply> roundTrip(std::uint16_t port, std::string_view request,
                                     std::chrono::milliseconds limit = 5s) {
  int fd = connectTo(port);
  if (fd < 0) return std::nullopt;
  sendAll(fd, request);
  std::string raw = readUntilClose(fd, limit);
  ::close(fd);
  return parseReply(raw);
}

inline std::optional<Reply> get(std::uint16_t port, std::string_view path) {
  return roundTrip(port, "GET " + std::string(path) +
                            " HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\n\r\n");
}

inline std::string formPost(std::string_view path, std::string_view body,
                            std::string_view contentType = "application/x-www-form-urlencoded") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\n" +
         "Content-Type: " + std::string(contentType) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

inline std::optional<Reply> post(std::uint16_t port, std::string_view path, std::string_view body) {
  return roundTrip(port, formPost(path, body));
}

// A port that nothing listens on right now.
inline std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace rawhttp
