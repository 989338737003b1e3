// The guard and router in front of everything the console reaches.
#include <algorithm>
#include <charconv>

#include "app/api.hpp"
#include "app/application.hpp"
#include "app/assets.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "http/paths.hpp"

namespace app {

namespace {

// The host part of a Host value; the whole value when it has no port.
std::string_view hostPart(std::string_view host) {
  // Bracketed IPv6: "[::1]:8080" gives "::1", but "[::1]" without a port is returned whole,
  // brackets included.
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':')
      return host.substr(1, close - 1);
    return host;
  }
  // Exactly one colon means host:port, so "localhost:5000" gives "localhost"; no colon, or several
  // as in bare IPv6, returns the value unchanged.
  auto colon = host.find(':');
  if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos)
    return host;
  return host.substr(0, colon);
}

// Refusals never pass through route(), so the security headers are added here.
http::Response refuse(int status, std::string_view message) {
  http::Response res = http::textResponse(status, message);
  addSecurityHeaders(res);
  return res;
}

// A decoded path may hold any byte; a header may not.
bool hasControlCharacter(std::string_view text) {
  // Checked after percent-decoding, so an encoded newline such as "%0A" is caught before the path
  // can reach a Location header.
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Only GET and HEAD get the HTML body; quotes in the link are escaped as &#34; so the Location
// cannot end the href attribute early.
http::Response redirect(const http::Request& req, const std::string& path) {
  std::string location = http::percentEncodePath(path);
  if (!req.rawQuery.empty()) location += "?" + http::percentEncodePath(req.rawQuery, "%?");
  http::Response res;
  res.status = 301;
  res.headers.set("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    res.headers.set("Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"" + base::text::replaceAll(location, "\"", "&#34;") +
               "\">Moved Permanently</a>.\n\n";
  }
  return res;
}

// A single "bytes=first-last" range over a file of `size` bytes.
struct ByteRange {
  std::size_t first = 0, last = 0;
};
// none serves the whole file with 200, ok a 206 slice, unsatisfiable a 416.
enum class RangeCheck { none, ok, unsatisfiable };

// On ok, out holds inclusive ends clamped to the file. With size 10: "bytes=-3" gives 7-9,
// "bytes=2-" and "bytes=2-100" give 2-9, and "bytes=10-" and "bytes=5-3" are unsatisfiable.
RangeCheck parseRange(std::string_view header, std::size_t size, ByteRange& out) {
  if (header.empty()) return RangeCheck::none;
  if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos)
    return RangeCheck::none;  // several ranges: the whole file instead
  std::string_view spec = header.substr(6);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeCheck::none;
  auto number = [](std::string_view s, std::size_t& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
  };
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::size_t x = 0, y = 0;
  if (a.empty()) {  // the last y bytes
    if (!number(b, y) || y == 0 || size == 0) return RangeCheck::unsatisfiable;
    out = {size - std::min(y, size), size - 1};
    return RangeCheck::ok;
  }
  // A start at or past the end fails, so any range over an empty file is unsatisfiable.
  if (!number(a, x) || x >= size) return RangeCheck::unsatisfiable;
  if (b.empty()) {
    y = size - 1;
  } else if (!number(b, y) || y < x) {
    return RangeCheck::unsatisfiable;
  }
  out = {x, std::min(y, size - 1)};
  return RangeCheck::ok;
}

// path still carries "/assets/": "/assets/app.js" looks up "app.js", and a bare "/assets/" is a
// 404 without a lookup.
http::Response staticFile(const http::Request& req, std::string_view path) {
  http::Response res;
  res.headers.set("Cache-Control", "no-store, max-age=0");
  auto fileName = path.substr(std::string_view("/assets/").size());
  auto data = fileName.empty() ? std::nullopt : findAsset(fileName);
  // textResponse builds a fresh response, so the no-store header is set again here and for the 416
  // below.
  if (!data) {
    http::Response miss = http::textResponse(404, "404 page not found");
    miss.headers.set("Cache-Control", "no-store, max-age=0");
    return miss;
  }
  res.headers.set("Content-Type", std::string(contentTypeFor(fileName)));
  res.headers.set("Accept-Ranges", "bytes");
  ByteRange range;
  switch (parseRange(req.header("Range"), data->size(), range)) {
    case RangeCheck::none:
      res.body = std::string(*data);
      break;
    case RangeCheck::ok:
      res.status = 206;
      res.headers.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                           std::to_string(range.last) + "/" +
                                           std::to_string(data->size()));
      res.body = std::string(data->substr(range.first, range.last - range.first + 1));
      break;
    case RangeCheck::unsatisfiable:
      res = http::textResponse(416, "invalid range: failed to overlap");
      res.headers.set("Cache-Control", "no-store, max-age=0");
      res.headers.set("Content-Range", "bytes */" + std::to_string(data->size()));
      break;
  }
  return res;
}

// Each placeholder in index.html is replaced with the token admit() requires on non-GET/HEAD
// requests, so the page's scripts can send it; no-store keeps that copy from being cached.
http::Response consolePage(const std::string& token) {
  auto page = findAsset("index.html");
  if (!page) return http::textResponse(500, "open index.html: file does not exist");
  http::Response res;
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.body = base::text::replaceAll(std::string(*page), "__VORN_SESSION__", token);
  return res;
}

}  // namespace

void addSecurityHeaders(http::Response& res) {
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.headers.set("X-Frame-Options", "DENY");
  res.headers.set("Referrer-Policy", "no-referrer");
  res.headers.set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                  "style-src 'self' 'unsafe-inline'; script-src 'self'; base-uri 'none'; "
                  "frame-ancestors 'none'");
}

http::Admission Application::admit(const http::Request& head) const {
  http::Admission a;
  std::string hostHeader = head.header("Host");
  std::string_view host = hostPart(hostHeader);
  if (host != "127.0.0.1" && host != "localhost") {
    a.refusal = refuse(403, "local access only");
    return a;
  }
  // GET and HEAD need no token, so the page that carries it can load; every other method must send
  // it.
  bool read = head.method == "GET" || head.method == "HEAD";
  if (!read) {
    if (!base::constantTimeEquals(head.header("X-Vorn-Token"), token_)) {
      a.refusal = refuse(403, "Invalid local session");
      return a;
    }
    std::string origin = head.header("Origin");
    if (!origin.empty() && !origin.starts_with("http://127.0.0.1:") &&
        !origin.starts_with("http://localhost:")) {
      a.refusal = refuse(403, "Origin denied");
      return a;
    }
  }
  // Limits come from the method and the raw path after "/api/", so "/api/state" is judged as
  // "state" before route() decodes anything.
  if (head.path.starts_with("/api/")) {
    a.bodyLimit = apiBodyLimit(head.method, head.path.substr(5));
    a.runInline = apiCheap(head.method, head.path.substr(5));
  } else {
    a.bodyLimit = kJsonBodyLimit;
    a.runInline = read;  // the page and console files come from memory
  }
  return a;
}

// Decodes once, answers bad paths with 400, redirects any path cleanPath would change, then
// dispatches on the clean path; every response gets the security headers at the end.
http::Response Application::route(http::Request& req) {
  http::Response res;
  auto decoded = http::percentDecode(req.path, false);
  if (!decoded || decoded->empty() || decoded->front() != '/' || hasControlCharacter(*decoded)) {
    res = http::textResponse(400, "400 Bad Request");
  } else if (std::string clean = http::cleanPath(*decoded); clean != *decoded) {
    res = redirect(req, clean);
  } else if (clean == "/api" || clean == "/assets") {
    res = redirect(req, clean + "/");
  } else if (clean.starts_with("/assets/")) {
    res = staticFile(req, clean);
  } else if (clean.starts_with("/api/")) {
    // api() sees the decoded, cleaned path rather than the raw one.
    req.path = clean;
    res = api(req);
  } else if (clean == "/") {
    res = consolePage(token_);
  } else {
    res = http::textResponse(404, "404 page not found");
  }
  addSecurityHeaders(res);
  return res;
}

}  // namespace app
