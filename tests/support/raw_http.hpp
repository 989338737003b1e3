#pragma once
// A bare HTTP/1.1 client over blocking loopback sockets, so tests control
// every byte that is sent.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // first value, case-insensitive
  bool hasHeader(const std::string& name) const;
};

// A connected socket to 127.0.0.1:port; closed by the destructor.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(std::string_view bytes);  // false when the peer has gone
  void finishSending();                // half-closes: the peer reads the end
  // Reads one whole response (by Content-Length or to the close).
  std::optional<HttpReply> readReply(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything until the peer closes or the time-out; sets `closed`.
  std::string readAll(std::chrono::milliseconds timeout, bool* closed = nullptr);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

// A loopback port that nothing listens on right now.
std::uint16_t freePort();

// Parses the first response in raw bytes; nothing when incomplete. With
// headOnly (a reply to HEAD) no body is expected whatever the length says.
std::optional<HttpReply> parseReply(std::string_view raw, std::size_t* used = nullptr,
                                    bool headOnly = false);

// One request with "Host: 127.0.0.1:<port>" (unless given), a Content-Length
// for the body and "Connection: close".
HttpReply request(std::uint16_t port, const std::string& method, const std::string& target,
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  const std::string& body = "");

}  // namespace support
