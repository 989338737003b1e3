/*
 * A bare HTTP/1.1 client for tests over IPv4 loopback sockets. Connection owns one connected
 * socket and a pending_ buffer of received bytes not yet consumed. readReply appends incoming data
 * to pending_ and retries parseReply until one whole response parses, then erases only the bytes
 * it used, so later responses stay queued; readAll hands back pending_ first. request builds a
 * full request, sends it on a fresh Connection and chooses the read path by method, while a few
 * helpers hide where Winsock and POSIX socket calls differ.
 */
#include "support/raw_http.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/text.hpp"

namespace support {

// The few socket calls that Winsock spells differently. Socket handles are
// small numbers on both systems and are kept in an int here.
namespace {
#ifdef _WIN32
constexpr int kNoSignal = 0;
int newSocket() {
  // WSAStartup must precede any Winsock call; the function-local static runs it once, on the first
  // socket created.
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  (void)started;
  return int(::socket(AF_INET, SOCK_STREAM, 0));
}
void closeSocket(int fd) {
  ::closesocket(SOCKET(fd));
}
int waitReadable(int fd, int ms) {
  WSAPOLLFD p{SOCKET(fd), POLLIN, 0};
  return ::WSAPoll(&p, 1, ms);
}
void shutdownSend(int fd) {
  ::shutdown(SOCKET(fd), SD_SEND);
}
using socklen_t = int;
#else
// MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that would
// end the test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
int newSocket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
void closeSocket(int fd) {
  ::close(fd);
}
int waitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms);
}
void shutdownSend(int fd) {
  ::shutdown(fd, SHUT_WR);
}
#endif
}  // namespace

void Connection::finishSending() {
  shutdownSend(fd_);
}

// The first match in arrival order wins; an absent header and an empty value both give an empty
// string.
std::string HttpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (base::text::equalFold(k, name)) return v;
  return {};
}

bool HttpReply::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (base::text::equalFold(k, name)) return true;
  return false;
}

Connection::Connection(std::uint16_t port) {
  fd_ = newSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A throwing constructor never runs the destructor, so the socket is closed and fd_ reset here.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closeSocket(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

Connection::~Connection() {
  if (fd_ >= 0) closeSocket(fd_);
}

// send may take only part of the buffer, so it loops; EINTR retries, any other error gives false.
bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), int(bytes.size()), kNoSignal);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Bytes left in pending_ by readReply come first. Reading stops at the deadline or when recv
// returns 0 or fails; only the latter sets *closed.
std::string Connection::readAll(std::chrono::milliseconds timeout, bool* closed) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out = std::move(pending_);
  pending_.clear();
  if (closed) *closed = false;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    if (waitReadable(fd_, int(left.count())) <= 0) continue;
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, std::size_t(n));
  }
}

std::optional<HttpReply> Connection::readReply(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    std::size_t used = 0;
    if (auto r = parseReply(pending_, &used)) {
      // Only the used bytes go, so a later response already received stays queued for the next
      // call.
      pending_.erase(0, used);
      return r;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (waitReadable(fd_, int(left.count())) <= 0) continue;
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // Closed: a reply without a length ends here.
      auto r = parseReply(pending_, nullptr);
      // Without `used` a body may run to the end of the data; the buffer is dropped either way,
      // since nothing more arrives.
      pending_.clear();
      return r;
    }
    pending_.append(buf, std::size_t(n));
  }
}

// Port 0 lets the system pick a free port, read back with getsockname; the socket is closed before
// returning.
std::uint16_t freePort() {
  int fd = newSocket();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  closeSocket(fd);
  return ntohs(addr.sin_port);
}

// Status is the three characters at offsets 9 to 11, so "HTTP/1.1 204 No Content" gives 204; each
// later line splits at its first colon, leading spaces leave the value, and lines without a colon
// are dropped.
std::optional<HttpReply> parseReply(std::string_view raw, std::size_t* used, bool headOnly) {
  auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  HttpReply r;
  std::string_view head = raw.substr(0, headEnd);
  auto lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) return std::nullopt;
  r.status = std::stoi(std::string(statusLine.substr(9, 3)));
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string value(line.substr(colon + 1));
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), value);
    }
    pos = e + 2;
  }
  std::size_t bodyStart = headEnd + 4;
  // If what follows is incomplete, nothing is returned; otherwise used spans both heads, e.g. a
  // 25-byte interim head and a 60-byte reply give 85.
  if (r.status == 100) {  // an interim reply: skip it
    std::size_t more = 0;
    auto next = parseReply(raw.substr(bodyStart), &more);
    if (next && used) *used = bodyStart + more;
    return next;
  }
  if (headOnly) {
    if (used) *used = bodyStart;
    return r;
  }
  std::string length = r.header("Content-Length");
  if (!length.empty()) {
    std::size_t n = std::stoul(length);
    // With the body starting at byte 40 and Content-Length 10, fewer than 50 bytes means
    // incomplete.
    if (raw.size() < bodyStart + n) return std::nullopt;
    r.body = std::string(raw.substr(bodyStart, n));
    if (used) *used = bodyStart + n;
    return r;
  }
  if (used) return std::nullopt;  // length unknown: only complete at the close
  r.body = std::string(raw.substr(bodyStart));
  return r;
}

// Content-Length is sent whenever there is a body or the method is POST or PUT, so an empty POST
// says 0.
HttpReply request(std::uint16_t port, const std::string& method, const std::string& target,
                  std::vector<std::pair<std::string, std::string>> headers,
                  const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [k, v] : headers) {
    if (base::text::equalFold(k, "Host")) hasHost = true;
    req += k + ": " + v + "\r\n";
  }
  if (!hasHost) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  Connection c(port);
  c.send(req);
  if (method == "HEAD") {  // a length but no body: read the head alone
    // The body is not awaited: everything until the close or 10 seconds is read and only the head
    // parsed.
    std::string raw = c.readAll(std::chrono::seconds(10));
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no reply to HEAD " + target);
    auto head = parseReply(raw, nullptr, true);
    if (!head) throw std::runtime_error("bad reply to HEAD " + target);
    return *head;
  }
  auto reply = c.readReply(std::chrono::seconds(10));
  if (!reply) throw std::runtime_error("no reply to " + method + " " + target);
  return *reply;
}

}  // namespace support
