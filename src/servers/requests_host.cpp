#include "servers/requests_host.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/time_format.hpp"
#include "http/multipart.hpp"
#include "http/server.hpp"
#include "servers/server_host.hpp"

namespace servers {

namespace {

using Json = base::json::Json;

// Used for both the option value attribute and its text, so quotes are escaped as well as angle
// brackets.
std::string escapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A URL-encoded form, refusing any malformed escape rather than skipping it.
std::optional<FormPairs> decodeForm(std::string_view text) {
  FormPairs out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty parts, as in "a=1&&b=2", are skipped. A part with no '=' gets an empty value.
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    auto key = http::percentDecode(part.substr(0, eq), true);
    auto value = http::percentDecode(eq == std::string_view::npos ? "" : part.substr(eq + 1), true);
    // One bad escape rejects the whole form rather than dropping that field.
    if (!key || !value) return std::nullopt;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

// The visitor's fields: the URL-encoded body first, then the query string.
struct VisitorForm {
  FormPairs body, query;
  std::string value(std::string_view name) const {
    // Body fields come before query fields, and the first match wins. A missing field reads as an
    // empty string.
    for (const auto* pairs : {&body, &query})
      for (const auto& [k, v] : *pairs)
        if (k == name) return v;
    return {};
  }
};

std::optional<VisitorForm> readVisitorForm(const http::Request& req) {
  // An oversized body is refused outright instead of being parsed.
  if (req.bodyTooLarge) return std::nullopt;
  VisitorForm form;
  // Only a URL-encoded body is decoded; any other content type contributes nothing from the body.
  // The query string is always decoded.
  if (http::parseHeaderValue(req.header("Content-Type")).value ==
      "application/x-www-form-urlencoded") {
    auto body = decodeForm(req.body);
    if (!body) return std::nullopt;
    form.body = std::move(*body);
  }
  auto query = decodeForm(req.rawQuery);
  if (!query) return std::nullopt;
  form.query = std::move(*query);
  return form;
}

// ASCII letters, digits and underscore only. An empty name passes here, so the length check in
// publicRequest must come first.
bool validPlayerChars(std::string_view name) {
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Ends inside the <select>; publicPage inserts one <option> per server between this and kPageTail.
constexpr std::string_view kPageHead = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarvelo Start Request</title>
<style>
body{margin:0;background:#0b0f20;color:#eeeaff;font:15px system-ui,sans-serif;min-height:100vh;display:flex;align-items:center;justify-content:center}
.card{background:#1b2040;border:1px solid #51477f;border-radius:18px;padding:30px;max-width:420px;width:100%;box-sizing:border-box}
.card h1{color:#c5b2ff;margin-top:0}
p{color:#b5bfd5}
select,input,button{display:block;width:100%;box-sizing:border-box;padding:13px;margin:8px 0;border-radius:8px;font:inherit}
select,input{background:#10162c;color:#fff;border:1px solid #4c5484}
button{background:#ab95f6;color:#17112b;font-weight:bold;border:0;cursor:pointer}
</style>
</head>
<body>
<main class="card">
<h1>&#10022; Tarvelo</h1>
<h2>Request a server start</h2>
<p>The server owner must approve your request. The Minecraft server does not start automatically.</p>
<form method="POST" action="/request">
<label for="server">Server</label>
<select id="server" name="server">
)";

constexpr std::string_view kPageTail = R"(</select>
<label for="name">Your player name</label>
<input id="name" name="name" type="text" maxlength="32" placeholder="Minecraft username" required>
<button type="submit">Send owner a request</button>
</form>
</main>
</body>
</html>
)";

constexpr std::string_view kSentPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Request sent</title>
<style>
body{margin:0;background:#0b0f20;color:#ded7ff;font:18px system-ui,sans-serif;text-align:center;padding:12vh 20px}
</style>
</head>
<body>
<h1>&#10022; Request sent</h1>
<p>Ask the Tarvelo server owner to approve it, then reconnect to Minecraft after the server starts.</p>
</body>
</html>
)";

}  // namespace

RequestsHost::RequestsHost(store::Store& store, ServerHost& host, Clock clock)
    : store_(store), host_(host), clock_(std::move(clock)) {}

RequestsHost::~RequestsHost() {
  // The servers are moved out under the lock and destroyed when the destructor ends, after mu_ is
  // released.
  std::unique_ptr<http::Server> open;
  std::vector<std::unique_ptr<http::Server>> closed;
  {
    std::lock_guard lock(mu_);
    open = std::move(listener_);
    closed = std::move(closed_);
  }
}

Json RequestsHost::status() const {
  std::lock_guard lock(mu_);
  Json pending = Json::array();
  for (const auto& r : pending_) pending.push_back(base::json::toJson(r));
  // "enabled" is true only while a listener is set; after disable, the port reads 0.
  return base::json::table({
      {"enabled", listener_ != nullptr},
      {"port", port_},
      {"pending", std::move(pending)},
  });
}

Status RequestsHost::enable(std::int64_t port) {
  if (port < 1024 || port > 65535) return base::fail("Request port must be 1024–65535");
  // A request port equal to a stored server's gameplay port is refused before anything is opened.
  for (const auto& server : store_.snapshot().servers)
    if (server.port == port)
      return base::fail("Request port must differ from Minecraft server gameplay ports");

  std::vector<std::unique_ptr<http::Server>> finished;
  Status result;
  {
    std::lock_guard lock(mu_);
    // Stopped listeners that have finished are collected here so they can be destroyed after the
    // lock is released.
    finished = takeFinishedLocked();
    if (listener_) {
      result = base::fail("Request listener already enabled");
    } else {
      http::ServerOptions options;
      options.headerTimeout = kVisitorHeaderTimeout;
      options.requestTimeout = kVisitorRequestTimeout;
      options.headerLimit = kVisitorHeaderLimit;
      // A kept-alive connection waits for its next request no longer than a
      // whole request may take.
      options.idleTimeout = kVisitorRequestTimeout;
      options.writeTimeout = kVisitorRequestTimeout;
      // Reachable from the internet through the tunnel: a cap on connections
      // keeps visitors from using up the descriptors the console needs.
      options.maxConnections = kVisitorConnectionLimit;
      // Every visitor request gets the same body cap, whatever its path.
      options.admit = [](const http::Request&) {
        http::Admission a;
        a.bodyLimit = kVisitorBodyLimit;
        return a;
      };
      // The listener calls back into this object for every request.
      options.handle = [this](http::Request& req) { return route(req); };
      auto server = std::make_unique<http::Server>(std::move(options));
      // The listener binds to loopback only.
      auto bound = server->listen("127.0.0.1", std::uint16_t(port));
      if (!bound) {
        result = base::fail(base::Error::wrap(fmt::format("Could not open request port {}: ", port),
                                              bound.error()));
      } else {
        server->start();
        listener_ = std::move(server);
        // The port is recorded only once binding has succeeded, so a failed enable leaves the
        // state as it was.
        port_ = int(port);
      }
    }
  }
  finished.clear();  // joins threads that have already ended; outside the lock all the same
  return result;
}

void RequestsHost::disable() {
  std::unique_ptr<http::Server> stopping;
  std::vector<std::unique_ptr<http::Server>> finished;
  {
    std::lock_guard lock(mu_);
    stopping = std::move(listener_);
    port_ = 0;
    finished = takeFinishedLocked();
  }
  // A second disable, with no listener, returns here.
  if (!stopping) return;
  // Waiting for the listener to close happens outside the lock, so status
  // reads and visitors' requests carry on meanwhile.
  stopping->stopAccepting();
  std::lock_guard lock(mu_);
  // The stopped server is kept until finished() reports true; a later enable or disable then takes
  // it out and destroys it.
  closed_.push_back(std::move(stopping));
}

// The caller must hold mu_. Finished servers are moved out, and unfinished ones stay in closed_.
std::vector<std::unique_ptr<http::Server>> RequestsHost::takeFinishedLocked() {
  std::vector<std::unique_ptr<http::Server>> done;
  std::erase_if(closed_, [&](std::unique_ptr<http::Server>& s) {
    if (!s->finished()) return false;
    done.push_back(std::move(s));
    return true;
  });
  return done;
}

Status RequestsHost::resolve(const std::string& id, bool approve) {
  std::optional<StartRequest> found;
  {
    std::lock_guard lock(mu_);
    // The request is copied so the server can be started without holding the lock.
    for (const auto& r : pending_)
      if (r.id == id) found = r;
  }
  if (!found) return base::fail("Request not found");
  if (approve)
    if (auto started = host_.start(found->serverId); !started) return started;
  std::lock_guard lock(mu_);
  // The request is removed only after an approval succeeds, or directly on a denial.
  std::erase_if(pending_, [&](const StartRequest& r) { return r.id == id; });
  return {};
}

http::Response RequestsHost::route(http::Request& req) {
  // Routes match the decoded path, as browsers may escape any character.
  auto path = http::percentDecode(req.path, false);
  // A malformed escape in the path gets a 400 before any route is chosen.
  if (!path) return http::textResponse(400, "400 Bad Request");
  req.path = std::move(*path);
  if (req.path == "/request") return publicRequest(req);
  // Any other path goes to publicPage, which answers 404 unless the request is GET "/".
  return publicPage(req);
}

http::Response RequestsHost::publicPage(const http::Request& req) const {
  if (req.path != "/" || req.method != "GET") return http::textResponse(404, "404 page not found");
  http::Response res;
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  res.headers.set("X-Frame-Options", "DENY");
  res.headers.set("Cache-Control", "no-store");
  // The policy allows no scripts and only inline styles, which the page's <style> needs. The form
  // may only post back to this origin.
  res.headers.set("Content-Security-Policy",
                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                  "base-uri 'none'");
  std::string options;
  for (const auto& server : store_.snapshot().servers)
    options += "<option value=\"" + escapeHtml(server.id) + "\">" + escapeHtml(server.name) +
               "</option>\n";
  res.body.reserve(kPageHead.size() + options.size() + kPageTail.size());
  res.body.append(kPageHead).append(options).append(kPageTail);
  return res;
}

http::Response RequestsHost::publicRequest(const http::Request& req) {
  if (req.method != "POST") return http::textResponse(405, "Method not allowed");
  auto form = readVisitorForm(req);
  if (!form) return http::textResponse(400, "Invalid request");
  std::string serverId = form->value("server");
  // Names are trimmed, then must be 2 to 32 bytes, which is also 2 to 32 characters because only
  // ASCII passes validPlayerChars.
  std::string name = base::text::trimSpace(form->value("name"));
  if (name.size() < 2 || name.size() > 32)
    return http::textResponse(400, "Name must be 2–32 characters");
  if (!validPlayerChars(name))
    return http::textResponse(400, "Username may only use letters, digits or underscores");
  auto server = store_.getServer(serverId);
  if (!server) return http::textResponse(404, "Server not found");
  // A server that is already running gets a 409, and no request is queued.
  if (host_.isRunning(serverId))
    return http::textResponse(409, "This server is already running. You can join now.");
  {
    std::lock_guard lock(mu_);
    auto now = clock_();
    // The spacing applies to all visitors together. last_ moves only when a request is accepted,
    // so refused attempts do not push the next allowed time later.
    if (last_ && now - *last_ < kRequestSpacing)
      return http::textResponse(429, "Please try again shortly");
    // Once the queue holds kMaxPendingRequests, new requests are refused until resolve removes
    // some.
    if (pending_.size() >= kMaxPendingRequests)
      return http::textResponse(429, "Request queue full");
    last_ = now;
    pending_.push_back(StartRequest{
        .id = base::uniqueID(),
        .serverId = serverId,
        .serverName = server->name,
        .name = name,
        .created = base::rfc3339Local(std::chrono::system_clock::now(), true),
    });
  }
  http::Response res;
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  res.headers.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.body = std::string(kSentPage);
  return res;
}

}  // namespace servers
