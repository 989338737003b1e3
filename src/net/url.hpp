#pragma once
// URL parsing through libcurl's URL API: the one parser for every URL check.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::string port;    // empty when the URL names none
  std::string user;    // user information, empty when none
  std::string path;
  std::string query;
  std::string fragment;
  bool hasQuery = false;
  bool hasFragment = false;
};

base::Result<UrlParts> parseUrl(std::string_view text);

}  // namespace net
