/*
 * Performs one blocking HTTP GET against a local address. The body is gathered in memory by the
 * write callback up to a cap, redirects are followed and proxies are bypassed. It returns the
 * status and body, or the curl error text prefixed with the URL.
 */
#include "net/local_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

struct Sink {
  std::string body;
  std::size_t max;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  // Returning fewer bytes than offered makes curl stop with a write error, so a body over the cap
  // fails the whole call instead of being cut short; with the default 1 << 20 cap and that much
  // already kept, any further chunk ends it.
  if (sink->body.size() + len > sink->max) return 0;  // aborts the transfer
  sink->body.append(data, len);
  return len;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

base::Result<LocalReply> getLocal(const std::string& url, std::chrono::milliseconds timeout,
                                  std::size_t maxBody) {
  // The function-local static runs curl's global setup once, on the first call; if that setup
  // fails, every later call fails too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return base::fail("HTTP client unavailable");
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return base::fail("HTTP client unavailable");
  Sink sink{{}, maxBody};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
  // This keeps curl from using signals for its time-outs, which matters when the call runs off the
  // main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return base::fail(std::string("GET ") + url + ": " + curl_easy_strerror(rc));
  LocalReply reply;
  // Only a transport failure is an error here: a reply such as 404 still comes back as a success,
  // with its status and body.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace net
