#pragma once
// One hop of a request as curl runs it: the easy handle set up for the hop,
// the callbacks' state, and what the finished hop leads to. Shared by the
// blocking client and the download engine, so both follow the same rules.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/client.hpp"
#include "net/context.hpp"

namespace net {

// The connection cache, DNS cache and TLS sessions shared by every blocking
// request of one client, whichever thread sends it, and its routing.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  curl_slist* connectTo = nullptr;
  std::string noProxy;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

namespace hop {

using Clock = Context::Clock;

// One request/response exchange, as the curl callbacks see it.
struct Exchange {
  const Context* ctx = nullptr;
  Clock::time_point deadline;
  Sink* sink = nullptr;
  std::uint64_t maxBody = 0;
  Reply* reply = nullptr;

  enum class Body { undecided, discard, keep } body = Body::undecided;
  long status = 0;
  std::string location;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // this hop's, names as sent
  bool stoppedByUs = false;  // body skipped or over the cap: not a failure
  bool canceled = false;
  bool timedOut = false;
  std::optional<base::Error> sinkError;
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Everything one hop's easy handle points at; it stays put while curl runs.
struct Hop {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  Reply reply;
  Exchange ex;
  char errorText[CURL_ERROR_SIZE] = {};
};

// How one request is bounded: the earlier of its own time-out and the
// context's deadline, and the words for whichever ends it.
struct Bounds {
  Clock::time_point deadline;
  std::string timeoutText;
};
Bounds boundsOf(const ClientOptions& options, const Context& ctx);

// "GET "https://…": ", the start of every error of a request.
std::string label(const Request& req);

// A hop of `req` ready to run, or why it cannot start. `pooled` hands the
// connection cache of the client's share to the hop (blocking requests);
// the engine keeps its connections in its own multi handle instead.
base::Result<std::unique_ptr<Hop>> start(const Client& client, const Context& ctx,
                                         const Request& req, Sink& sink, const Bounds& bounds,
                                         bool pooled);

// What a hop that ended with `rc` leads to: the final reply, or nothing when
// `req` and `via` now describe the redirect to follow.
base::Result<std::optional<Reply>> conclude(const ClientOptions& options, Hop& hop, CURLcode rc,
                                            const Bounds& bounds, Request& req,
                                            std::vector<std::string>& via);

}  // namespace hop
}  // namespace net
