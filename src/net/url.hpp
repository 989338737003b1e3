#pragma once
// URL parsing through libcurl's URL API: the one parser for every URL check.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::string port;          // empty when the URL names none
  std::string user;          // user information, empty when none
  bool hasUserInfo = false;  // an authority with "@", even with an empty user name
  std::string path;
  std::string query;
  std::string fragment;
  bool hasQuery = false;
  bool hasFragment = false;
};

base::Result<UrlParts> parseUrl(std::string_view text);

// Query escaping: space becomes "+", every byte but letters, digits and
// "-_.~" becomes %XX.
std::string queryEscape(std::string_view s);
// Escaping for one path segment: like query escaping, but space becomes %20
// and "$&+:=@" stay as they are.
std::string pathSegmentEscape(std::string_view s);

}  // namespace net
