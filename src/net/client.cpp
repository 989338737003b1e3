#include "net/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "base/text.hpp"
#include "net/url.hpp"

namespace net {

namespace {

using Clock = Context::Clock;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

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
  std::vector<std::pair<std::string, std::string>> headers;
  bool stoppedByUs = false;  // body skipped or over the cap: not a failure
  bool canceled = false;
  bool timedOut = false;
  std::optional<base::Error> sinkError;
};

std::string_view headerValue(std::string_view line, std::size_t colon) {
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  return v;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new status line: interim replies and redirects each start afresh.
    ex->status = 0;
    ex->location.clear();
    ex->contentType.clear();
    ex->headers.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        ex->status = ex->status * 10 + (line[i] - '0');
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    if (ex->status < 200) return len;  // an interim reply; the real one follows
    if (isRedirect(ex->status) && !ex->location.empty()) {
      ex->body = Exchange::Body::discard;
      return len;
    }
    ex->reply->status = ex->status;
    ex->reply->contentType = ex->contentType;
    ex->reply->headers = ex->headers;
    if (!ex->sink->accept(ex->status)) {
      ex->stoppedByUs = true;
      return 0;  // ends the transfer
    }
    ex->body = Exchange::Body::keep;
    return len;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  ex->headers.emplace_back(name, headerValue(line, colon));
  if (base::text::equalFold(name, "Location"))
    ex->location = headerValue(line, colon);
  else if (base::text::equalFold(name, "Content-Type"))
    ex->contentType = headerValue(line, colon);
  return len;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  if (ex->body == Exchange::Body::discard) return len;
  if (ex->body != Exchange::Body::keep) return 0;
  std::uint64_t room = ex->maxBody - ex->reply->bodyBytes;
  std::size_t take = len <= room ? len : std::size_t(room);
  if (take > 0) {
    if (auto s = ex->sink->write(std::string_view(data, take)); !s) {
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

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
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
  return parts ? base::text::toLowerAscii(parts->host) : "";
}

// Credentials meant for one host are not handed to another on a redirect.
void dropCredentials(std::vector<std::pair<std::string, std::string>>& headers) {
  std::erase_if(headers, [](const auto& h) {
    return base::text::equalFold(h.first, "Authorization") ||
           base::text::equalFold(h.first, "Cookie");
  });
}

std::string requestLabel(const Request& req, const std::string& url) {
  return req.method + " " + base::text::quote(url) + ": ";
}

}  // namespace

RedirectPolicy followUpTo(int max) {
  return [max](const std::string&, const std::vector<std::string>& via) -> base::Status {
    if (int(via.size()) > max)
      return base::fail("stopped after " + std::to_string(max) + " redirects");
    return {};
  };
}

// The connection cache, DNS cache and TLS sessions shared by every request of
// one client, whichever thread sends it.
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

Client::Client(ClientOptions options) : options_(std::move(options)), shared_(new Shared) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
  shared_->share = curl_share_init();
  if (shared_->share) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  for (const auto& [host, address] : options_.routing.hosts) {
    shared_->connectTo = curl_slist_append(shared_->connectTo, (host + "::" + address).c_str());
    if (!shared_->noProxy.empty()) shared_->noProxy += ",";
    shared_->noProxy += host;
  }
}

Client::~Client() {
  if (shared_->share) curl_share_cleanup(shared_->share);
  curl_slist_free_all(shared_->connectTo);
}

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

base::Result<Reply> Client::send(const Context& ctx, const Request& original, Sink& sink) {
  const Clock::time_point ownDeadline = Clock::now() + options_.timeout;
  const Clock::time_point deadline = std::min(ownDeadline, ctx.deadline);
  auto timeoutText = [&]() -> std::string {
    if (ctx.deadline <= ownDeadline) return "context deadline exceeded";
    return "request timed out after " + std::to_string(options_.timeout.count()) + " ms";
  };

  Request req = original;
  std::vector<std::string> via;
  for (;;) {
    via.push_back(req.url);
    if (auto why = ctx.ended()) return base::fail(requestLabel(req, req.url) + *why);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return base::fail(requestLabel(req, req.url) + timeoutText());

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return base::fail(requestLabel(req, req.url) + "HTTP client unavailable");
    CURL* c = easy.get();
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : req.headers)
      headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));

    Reply reply;
    reply.url = req.url;
    Exchange ex;
    ex.ctx = &ctx;
    ex.deadline = deadline;
    ex.sink = &sink;
    ex.maxBody = req.maxBody;
    ex.reply = &reply;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max<long long>(1, left.count())));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (shared_->share) curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
    // The shared cache counts the connections busy on other threads too; the
    // default of five would close most of them as soon as they come back.
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 32L);
    if (!options_.routing.caFile.empty())
      curl_easy_setopt(c, CURLOPT_CAINFO, options_.routing.caFile.c_str());
    if (shared_->connectTo) {
      curl_easy_setopt(c, CURLOPT_CONNECT_TO, shared_->connectTo);
      curl_easy_setopt(c, CURLOPT_NOPROXY, shared_->noProxy.c_str());
    }
    if (req.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
    } else if (req.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET") {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK && !ex.stoppedByUs) {
      if (ex.sinkError) return std::unexpected(*ex.sinkError);
      std::string label = requestLabel(req, req.url);
      if (ex.canceled) return base::fail(label + "context canceled");
      if (ex.timedOut || rc == CURLE_OPERATION_TIMEDOUT) return base::fail(label + timeoutText());
      std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
      return base::fail(label + detail);
    }

    if (ex.body == Exchange::Body::discard) {
      auto next = resolveLocation(req.url, ex.location);
      if (!next) return base::fail(requestLabel(req, req.url) + "invalid redirect address");
      if (auto ok = options_.redirects(*next, via); !ok)
        return std::unexpected(base::Error::wrap(requestLabel(req, *next), ok.error()));
      // As browsers do: 303, and 301/302 after a POST, continue as a GET.
      if (ex.status == 303 || ((ex.status == 301 || ex.status == 302) && req.method == "POST")) {
        if (req.method != "HEAD") req.method = "GET";
        req.body.clear();
      }
      if (hostOf(*next) != hostOf(req.url)) dropCredentials(req.headers);
      req.url = *next;
      continue;
    }
    return reply;
  }
}

}  // namespace net
