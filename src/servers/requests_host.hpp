#pragma once
// Start requests from friends: a small public page on a second listener where
// a visitor asks for a stopped server to be started, and the in-memory queue
// the owner approves or denies from the console. Nothing starts without the
// owner's approval, and nothing of this is saved.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "http/message.hpp"
#include "store/store.hpp"

namespace http {
class Server;
}

namespace servers {

class ServerHost;

using base::Status;

inline constexpr std::size_t kMaxPendingRequests = 30;
inline constexpr std::chrono::seconds kRequestSpacing{8};
inline constexpr std::uint64_t kVisitorBodyLimit = 4096;
inline constexpr std::size_t kVisitorHeaderLimit = 16384;
inline constexpr std::chrono::seconds kVisitorHeaderTimeout{5};
inline constexpr std::chrono::seconds kVisitorRequestTimeout{10};
inline constexpr std::size_t kVisitorConnectionLimit = 64;

struct StartRequest {
  std::string id;
  std::string serverId;    // as the visitor's form sent it
  std::string serverName;  // the server's name when the request came in
  std::string name;        // the player name
  std::string created;     // RFC 3339 with fractional seconds and zone offset

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("serverId", s.serverId);
    v("serverName", s.serverName);
    v("name", s.name);
    v("created", s.created);
  }
};

class RequestsHost {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` measures the spacing between accepted requests.
  RequestsHost(
      store::Store& store, ServerHost& host,
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~RequestsHost();
  RequestsHost(const RequestsHost&) = delete;
  RequestsHost& operator=(const RequestsHost&) = delete;

  // {"enabled", "port", "pending"}; pending is a copy, oldest first.
  base::json::Json status() const;
  // Opens the public listener on 127.0.0.1 at `port`.
  Status enable(std::int64_t port);
  // Closes the listener; the queue stays, open connections finish.
  void disable();
  // Approval starts the server first; a failed start leaves the request queued.
  Status resolve(const std::string& id, bool approve);

  // The two routes of the public listener.
  http::Response publicPage(const http::Request& req) const;
  http::Response publicRequest(const http::Request& req);

 private:
  http::Response route(http::Request& req);
  // Listeners closed by `disable` whose last connections may still be
  // finishing; dropped once they are done. Caller holds mu_.
  std::vector<std::unique_ptr<http::Server>> takeFinishedLocked();

  mutable std::mutex mu_;
  store::Store& store_;
  ServerHost& host_;
  const Clock clock_;
  std::unique_ptr<http::Server> listener_;
  int port_ = 0;
  std::vector<StartRequest> pending_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::vector<std::unique_ptr<http::Server>> closed_;
};

}  // namespace servers
