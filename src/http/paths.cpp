/*
 * Normalises a path by pushing segments onto a stack of views, popping one for each "..", and
 * rebuilding the result with single slashes.
 */
#include "http/paths.hpp"

#include <vector>

namespace http {

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." at the root is dropped: "/../a" cleans to "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  // Example: "/a/./b/../c/" becomes "/a/c/", and an empty input becomes "/".
  if (path.size() > 1 && path.back() == '/') out += '/';
  return out;
}

}  // namespace http
