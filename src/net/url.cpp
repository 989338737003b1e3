/*
 * Wraps libcurl's URL API. parseUrl splits a URL into parts, each copied out through part(). Two
 * escapers encode text for a query or for a single path segment, using uppercase %XX.
 */
#include "net/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::pair<std::string, bool> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  // A missing part comes back as an empty string with false, so only the flag tells "absent" from
  // "present but empty".
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return {"", false};
  std::string out = value;
  curl_free(value);
  return {out, true};
}

}  // namespace

base::Result<UrlParts> parseUrl(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string s(text);
  // CURLU_NON_SUPPORT_SCHEME lets URLs with schemes this curl build cannot fetch still parse, so
  // the check is about syntax alone.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::fail(std::string("parse ") + s + ": " + curl_url_strerror(rc));
  UrlParts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME).first;
  p.host = part(u.get(), CURLUPART_HOST).first;
  p.port = part(u.get(), CURLUPART_PORT).first;
  auto user = part(u.get(), CURLUPART_USER);
  auto password = part(u.get(), CURLUPART_PASSWORD);
  p.user = user.second ? user.first : password.second ? ":" : "";
  p.hasUserInfo = user.second || password.second;
  p.path = part(u.get(), CURLUPART_PATH).first;
  std::tie(p.query, p.hasQuery) = part(u.get(), CURLUPART_QUERY);
  std::tie(p.fragment, p.hasFragment) = part(u.get(), CURLUPART_FRAGMENT);
  return p;
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void appendHex(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += '%';
  // The high nibble comes first and then the low one, so byte 0x2F gives "%2F".
  out += digits[c >> 4];
  out += digits[c & 15];
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c))
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
      appendHex(out, c);
  }
  return out;
}

std::string pathSegmentEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || std::string_view("$&+:=@").find(char(c)) != std::string_view::npos)
      out += char(c);
    else
      appendHex(out, c);
  }
  return out;
}

}  // namespace net
