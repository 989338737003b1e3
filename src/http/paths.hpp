#pragma once
#include <string>
#include <string_view>

namespace http {

// Lexically cleans a URL path the way routers do: one leading "/", no empty
// or "." segments, ".." removes the segment before it; a trailing "/" stays.
std::string cleanPath(std::string_view path);

}  // namespace http
