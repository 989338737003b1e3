#pragma once
// A fake upstream web server for tests: HTTPS (HTTP/1.1 over TLS) on
// 127.0.0.1 at a port the system picks, with a certificate for any host names
// the test names, signed by a CA made when the fake starts.
//
//   FakeUpstream fake({"api.modrinth.com", "cdn.modrinth.com"}, [](const FakeRequest& r) {
//     if (r.path == "/v2/search") return FakeReply::json(R"({"hits":[]})");
//     return FakeReply::status(404);
//   });
//   net::Client client({.routing = fake.routing()});
//
// `routing()` gives a client the CA file and sends every named host to this
// fake, so the code under test keeps its real upstream addresses. Each
// connection gets its own thread and may carry several requests (keep-alive).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/client.hpp"

namespace testing_support {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // raw, without "?"
  std::string host;   // the Host header, port removed
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // first value, empty when absent
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  enum class Framing {
    length,   // Content-Length
    chunked,  // Transfer-Encoding: chunked (length unknown to the client)
    close,    // no length at all: the body ends when the connection closes
  } framing = Framing::length;
  // Sends the body in this many pieces with a pause before each one.
  int pieces = 1;
  std::chrono::milliseconds pause{0};
  // Waits this long before sending anything (a stalled upstream).
  std::chrono::milliseconds delay{0};
  // Announces the full length but sends only this many bytes, then closes.
  std::int64_t cutAfter = -1;

  static FakeReply json(std::string body, int status = 200);
  static FakeReply text(std::string body, int status = 200);
  static FakeReply bytes(std::string body);  // application/octet-stream
  static FakeReply redirect(std::string location, int status = 302);
  static FakeReply empty(int status);
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeUpstream {
 public:
  FakeUpstream(std::vector<std::string> hosts, FakeHandler handler);
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  int port() const;
  const std::filesystem::path& caFile() const;
  // CA file plus every named host mapped to this fake.
  net::Routing routing() const;
  // The same for several fakes at once (each host to its own fake).
  static net::Routing routing(const std::vector<const FakeUpstream*>& fakes);

  // Requests served so far, in arrival order.
  std::vector<FakeRequest> requests() const;
  std::size_t requestCount() const;
  // TCP connections accepted so far (to see connection reuse).
  std::size_t connectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
