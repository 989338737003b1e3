/*
 * Runs each HTTPS request as a loop of single libcurl transfers, called hops, with libcurl's own
 * redirect following turned off. start builds an easy handle wired to the callbacks here,
 * curl_easy_perform runs it, and conclude either returns the final reply or resolves the next
 * address for another hop. The header, body and progress callbacks share one hop::Exchange per
 * hop. Through it they record status and headers, send the body to the caller's Sink or discard
 * it, and enforce maxBody, cancellation and the deadline. A Client's Shared state lets its handles
 * reuse connections, DNS and TLS sessions, and carries test routing.
 */
#include "net/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "base/text.hpp"
#include "net/hop.hpp"
#include "net/url.hpp"

namespace net {

namespace {

using Clock = Context::Clock;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Only these statuses count as redirects; any other, such as 300 or 304, is treated as the final
// reply.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a reply made absolute against the address that sent it.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}

// Strips leading spaces and tabs and trailing CR, LF and spaces, so "Location:  /x\r\n" yields
// "/x".
std::string_view headerValue(std::string_view line, std::size_t colon) {
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  return v;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<hop::Exchange*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new status line: interim replies and redirects each start afresh.
    ex->status = 0;
    ex->location.clear();
    ex->contentType.clear();
    ex->headers.clear();
    std::size_t sp = line.find(' ');
    // Reads the digits after the first space: "HTTP/2 200" gives 200, and a line with no digits
    // there leaves the status at 0.
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex->status = ex->status * 10 + (line[i] - '0');
    return len;
  }
  // The blank line ends one reply's headers; what follows depends on which kind of reply it was.
  if (line == "\r\n" || line == "\n") {
    if (ex->status < 200) return len;  // an interim reply; the real one follows
    // A redirect with a Location has its body thrown away. A redirect status without a Location
    // falls through and becomes the final reply.
    if (isRedirect(ex->status) && !ex->location.empty()) {
      ex->body = hop::Exchange::Body::discard;
      return len;
    }
    // Copied before any body arrives, so accept and the caller both see the final headers even
    // when the body is skipped.
    ex->reply->status = ex->status;
    ex->reply->contentType = ex->contentType;
    ex->reply->headers = ex->headers;
    // Returning fewer bytes than given makes libcurl abort with an error. stoppedByUs tells
    // conclude that this abort is not a failure.
    if (!ex->sink->accept(ex->status)) {
      ex->stoppedByUs = true;
      return 0;  // ends the transfer
    }
    // Body bytes reach the sink only after this point.
    ex->body = hop::Exchange::Body::keep;
    return len;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  // Every header is kept in order with its name in the original case. Location and Content-Type
  // are also held on their own for the redirect step and the reply.
  ex->headers.emplace_back(name, headerValue(line, colon));
  if (base::text::equalFold(name, "Location"))
    ex->location = headerValue(line, colon);
  else if (base::text::equalFold(name, "Content-Type"))
    ex->contentType = headerValue(line, colon);
  return len;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<hop::Exchange*>(user);
  std::size_t len = size * n;
  if (ex->body == hop::Exchange::Body::discard) return len;
  if (ex->body != hop::Exchange::Body::keep) return 0;
  // Room left under maxBody. For example, with maxBody 10 and 8 bytes kept, a 5-byte chunk writes
  // 2 bytes, sets overLimit and aborts the transfer.
  std::uint64_t room = ex->maxBody - ex->reply->bodyBytes;
  std::size_t take = len <= room ? len : std::size_t(room);
  if (take > 0) {
    if (auto s = ex->sink->write(std::string_view(data, take)); !s) {
      // Kept so that conclude returns the sink's own error rather than libcurl's generic write
      // failure.
      ex->sinkError = s.error();
      return 0;
    }
    ex->reply->bodyBytes += take;
  }
  if (take < len) {
    ex->reply->overLimit = true;
    ex->stoppedByUs = true;
    return 0;
  }
  return len;
}

// libcurl calls this repeatedly during the transfer, and a non-zero return aborts it. The flags
// let conclude tell cancellation apart from the deadline.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<hop::Exchange*>(user);
  if (ex->ctx->stop.stop_requested()) {
    ex->canceled = true;
    return 1;
  }
  if (Clock::now() >= ex->deadline) {
    ex->timedOut = true;
    return 1;
  }
  return 0;
}

std::string hostOf(const std::string& url) {
  auto parts = parseUrl(url);
  // Lower-cased so that hosts differing only in letter case compare equal.
  return parts ? base::text::toLowerAscii(parts->host) : "";
}

// Credentials meant for one host are not handed to another on a redirect.
void dropCredentials(std::vector<std::pair<std::string, std::string>>& headers) {
  // Names match in any letter case, so "authorization" is removed too.
  std::erase_if(headers, [](const auto& h) {
    return base::text::equalFold(h.first, "Authorization") ||
           base::text::equalFold(h.first, "Cookie");
  });
}

}  // namespace

RedirectPolicy followUpTo(int max) {
  return [max](const std::string&, const std::vector<std::string>& via) -> base::Status {
    // The k-th redirect in a row sees k addresses in via, so a max of 10 allows ten redirects and
    // refuses the eleventh.
    if (int(via.size()) > max)
      return base::fail("stopped after " + std::to_string(max) + " redirects");
    return {};
  };
}

Client::Client(ClientOptions options) : options_(std::move(options)), shared_(new Shared) {
  // A function-local static, so curl_global_init runs only once per process.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
  shared_->share = curl_share_init();
  // Without a share handle, start leaves handles unpooled and requests still run.
  if (shared_->share) {
    // libcurl calls these around each use of the shared data, since handles on several threads use
    // it.
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  for (const auto& [host, address] : options_.routing.hosts) {
    // Each test host becomes the entry "host::address", which sends that host on any port to the
    // given address. The host is also listed in NO_PROXY so no proxy is used for it.
    shared_->connectTo = curl_slist_append(shared_->connectTo, (host + "::" + address).c_str());
    if (!shared_->noProxy.empty()) shared_->noProxy += ",";
    shared_->noProxy += host;
  }
}

Client::~Client() {
  if (shared_->share) curl_share_cleanup(shared_->share);
  curl_slist_free_all(shared_->connectTo);
}

// Wraps send with a sink that appends every chunk to one string. The string is moved into the
// reply only on success.
base::Result<Reply> Client::fetch(const Context& ctx, const Request& req) {
  std::string body;
  Sink sink;
  sink.write = [&body](std::string_view chunk) -> base::Status {
    body.append(chunk);
    return {};
  };
  auto reply = send(ctx, req, sink);
  if (reply) reply->body = std::move(body);
  return reply;
}

namespace hop {

Bounds boundsOf(const ClientOptions& options, const Context& ctx) {
  // The earlier of the context's deadline and now plus the client's time-out, fixed once so that
  // every hop shares it. With a 30 000 ms time-out and 5 s left on the context, the context
  // deadline and its message win; on a tie the context also wins.
  const Clock::time_point own = Clock::now() + options.timeout;
  if (ctx.deadline <= own) return {ctx.deadline, "context deadline exceeded"};
  return {own, "request timed out after " + std::to_string(options.timeout.count()) + " ms"};
}

std::string label(const Request& req) {
  return req.method + " " + base::text::quote(req.url) + ": ";
}

base::Result<std::unique_ptr<Hop>> start(const Client& client, const Context& ctx,
                                         const Request& req, Sink& sink, const Bounds& bounds,
                                         bool pooled) {
  // Refused before any handle is built if the context has ended or the shared deadline has passed.
  if (auto why = ctx.ended()) return base::fail(label(req) + *why);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bounds.deadline - Clock::now());
  if (left.count() <= 0) return base::fail(label(req) + bounds.timeoutText);

  auto hop = std::make_unique<Hop>();
  hop->easy.reset(curl_easy_init());
  if (!hop->easy) return base::fail(label(req) + "HTTP client unavailable");
  CURL* c = hop->easy.get();
  for (const auto& [name, value] : req.headers)
    hop->headers.reset(curl_slist_append(hop->headers.release(), (name + ": " + value).c_str()));
  hop->reply.url = req.url;
  Exchange& ex = hop->ex;
  ex.ctx = &ctx;
  ex.deadline = bounds.deadline;
  ex.sink = &sink;
  ex.maxBody = req.maxBody;
  ex.reply = &hop->reply;

  const Client::Shared& shared = client.shared();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Only https is allowed, and because each redirect is a new hop this holds for every address
  // taken.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Stops libcurl from using signals for time-outs, which is needed when requests run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Redirects are left to conclude so the policy sees each one before it is taken.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps a proxy's CONNECT reply headers from reaching onHeader, which would take them for the
  // server's reply.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl's own time-out is set to whatever remains of the shared deadline. It is at least 1 ms,
  // because 0 would mean no time-out.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max<long long>(1, left.count())));
  // Progress calls are off by default; turning them on lets onProgress check cancellation and the
  // deadline mid-transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, hop->errorText);
  if (hop->headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, hop->headers.get());
  if (pooled && shared.share) {
    curl_easy_setopt(c, CURLOPT_SHARE, shared.share);
    // The shared cache counts the connections busy on other threads too; the
    // default of five would close most of them as soon as they come back.
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 32L);
  }
  if (!client.options().routing.caFile.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, client.options().routing.caFile.c_str());
  if (shared.connectTo) {
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, shared.connectTo);
    curl_easy_setopt(c, CURLOPT_NOPROXY, shared.noProxy.c_str());
  }
  // libcurl does not copy POSTFIELDS, so req.body must stay unchanged until perform returns; send
  // keeps req alive across it.
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  return hop;
}

base::Result<std::optional<Reply>> conclude(const ClientOptions& options, Hop& hop, CURLcode rc,
                                            const Bounds& bounds, Request& req,
                                            std::vector<std::string>& via) {
  Exchange& ex = hop.ex;
  // An abort a callback chose, for an over-limit body or a declined status, is not an error.
  // Otherwise the most specific cause is reported first.
  if (rc != CURLE_OK && !ex.stoppedByUs) {
    if (ex.sinkError) return std::unexpected(*ex.sinkError);
    if (ex.canceled) return base::fail(label(req) + "context canceled");
    if (ex.timedOut || rc == CURLE_OPERATION_TIMEDOUT)
      return base::fail(label(req) + bounds.timeoutText);
    std::string detail = hop.errorText[0] ? hop.errorText : curl_easy_strerror(rc);
    return base::fail(label(req) + detail);
  }
  // Anything but a discarded redirect is the final reply, including one cut off by the sink or the
  // body limit.
  if (ex.body != Exchange::Body::discard) return std::optional<Reply>(std::move(hop.reply));

  auto next = resolveLocation(req.url, ex.location);
  if (!next) return base::fail(label(req) + "invalid redirect address");
  if (auto ok = options.redirects(*next, via); !ok)
    return std::unexpected(
        base::Error::wrap(req.method + " " + base::text::quote(*next) + ": ", ok.error()));
  // As browsers do: 303, and 301/302 after a POST, continue as a GET.
  if (ex.status == 303 || ((ex.status == 301 || ex.status == 302) && req.method == "POST")) {
    if (req.method != "HEAD") req.method = "GET";
    req.body.clear();
  }
  // Only the lower-cased host names are compared; port and scheme do not count.
  if (hostOf(*next) != hostOf(req.url)) dropCredentials(req.headers);
  req.url = *next;
  // Recorded after the policy check, so the next policy call sees this address among those already
  // requested.
  via.push_back(req.url);
  // An empty optional tells send to run another hop with the updated req.
  return std::optional<Reply>();
}

}  // namespace hop

base::Result<Reply> Client::send(const Context& ctx, const Request& original, Sink& sink) {
  const hop::Bounds bounds = hop::boundsOf(options_, ctx);
  // Works on a copy, so redirect rewrites of method, body, url and headers never touch the
  // caller's request.
  Request req = original;
  std::vector<std::string> via{req.url};
  for (;;) {
    // Each hop gets a fresh easy handle; connections carry over between hops only through the
    // share handle.
    auto hop = hop::start(*this, ctx, req, sink, bounds, true);
    if (!hop) return std::unexpected(hop.error());
    CURLcode rc = curl_easy_perform((*hop)->easy.get());
    auto end = hop::conclude(options_, **hop, rc, bounds, req, via);
    if (!end) return std::unexpected(end.error());
    // The loop ends only with a final reply or an error; the redirect policy and the shared
    // deadline bound how long it runs.
    if (*end) return std::move(**end);
  }
}

}  // namespace net
