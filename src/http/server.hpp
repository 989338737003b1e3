#pragma once
// An HTTP/1.1 server on one TCP listener. Connections are served
// asynchronously, so a slow client costs no thread; each request's handler
// runs on a worker thread (or inline, when the caller says it is cheap).
//
// A request passes two steps: `admit` sees the method, target and headers as
// soon as they have arrived and either answers at once (the body is then not
// read) or chooses the body limit; `handle` then sees the whole request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "http/message.hpp"

namespace http {

struct Admission {
  std::uint64_t bodyLimit = 1 << 20;
  std::optional<Response> refusal;  // sent at once; the body is not read
  bool runInline = false;           // cheap handler: no hand-over to a worker
};

struct ServerOptions {
  std::chrono::milliseconds headerTimeout{
      10'000};                                    // from connection or first byte to end of headers
  std::chrono::milliseconds idleTimeout{65'000};  // keep-alive wait for the next request
  std::optional<std::chrono::milliseconds> requestTimeout;  // headers and body together
  std::chrono::milliseconds writeTimeout{30'000};           // one reply, from first to last byte
  std::size_t headerLimit = 1 << 20;
  // Open connections at most (0: no cap). A new connection past the cap
  // closes the one that has waited longest without a whole request head, or
  // is itself closed when every connection has a request under way.
  std::size_t maxConnections = 0;
  int ioThreads = 1;
  std::function<Admission(const Request&)> admit;
  std::function<Response(Request&)> handle;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; returns the port (the chosen one when port is 0).
  base::Result<std::uint16_t> listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const;

  void start();  // serves on background threads
  void run();    // serves on this thread (and background ones) until stop()
  void stop();   // stops accepting and closes every connection
  // Closes the listening socket and returns once it is closed; connections
  // already open are served to their end, then the server's threads finish.
  void stopAccepting();
  // Nothing is left to serve: stopped, or drained after stopAccepting().
  bool finished() const;

  struct Impl;  // the connections' shared state, inside server.cpp

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
