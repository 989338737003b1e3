#pragma once
// The one HTTPS client layer for every outbound request: TLS verified against
// the system CA store, proxies from the environment, connections reused across
// threads, an overall time-out per request (all hops and the whole body),
// cancellation by Context, a body cap chosen by the caller, and redirects
// followed by our own loop so a policy sees every hop before it is taken.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "net/context.hpp"

namespace net {

// Decides whether a redirect to `next` is taken; `via` holds the addresses
// already requested (one for the first redirect). An error refuses it and
// fails the request with that text.
using RedirectPolicy =
    std::function<base::Status(const std::string& next, const std::vector<std::string>& via)>;

// The usual policy: any host, stopping after `max` redirects in a row.
RedirectPolicy followUpTo(int max);

// Where connections go. Empty in production. Tests point upstream host names
// at local fakes and trust the fakes' CA; everything else stays as it is.
struct Routing {
  std::string caFile;  // PEM bundle trusted instead of the system's
  std::vector<std::pair<std::string, std::string>> hosts;  // host name -> "127.0.0.1:port"
  bool empty() const { return caFile.empty() && hosts.empty(); }
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30'000};  // per request: connect, every hop, headers, body
  RedirectPolicy redirects = followUpTo(10);
  Routing routing;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent on every hop, redirects included; Authorization and Cookie only while
  // the host stays the same.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty (a POST); dropped when a redirect turns it into a GET
  // Bytes of body kept at most; more marks the reply `overLimit` and ends the
  // transfer there. Holds for bodies of unknown length too.
  std::uint64_t maxBody = std::numeric_limits<std::uint64_t>::max();
};

struct Reply {
  long status = 0;
  std::string url;  // the address that gave this reply, after redirects
  std::string contentType;
  // The final reply's headers as sent, names in their original case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // empty when the body went to a sink
  std::uint64_t bodyBytes = 0;  // bytes handed over, at most maxBody
  bool overLimit = false;       // more than maxBody bytes arrived
};

// Where the final reply's body goes, chunk by chunk.
struct Sink {
  // Called once the final reply's status is known; false skips the body.
  std::function<bool(long status)> accept = [](long) { return true; };
  // An error ends the transfer and becomes the request's error.
  std::function<base::Status(std::string_view chunk)> write;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request; the final reply's body is collected in memory.
  base::Result<Reply> fetch(const Context& ctx, const Request& req);
  // Sends the request; the final reply's body streams to `sink`.
  base::Result<Reply> send(const Context& ctx, const Request& req, Sink& sink);

  const ClientOptions& options() const { return options_; }

  // The client's connection sharing and routing, as requests set them up.
  struct Shared;
  const Shared& shared() const { return *shared_; }

 private:
  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace net
