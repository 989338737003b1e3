/*
 * Looks up console files compiled into the executable by exact name and picks the Content-Type
 * sent for a name from its extension.
 */
#include "app/assets.hpp"

namespace app {

std::optional<std::string_view> findAsset(std::string_view name) {
  // A linear scan: the first entry whose name matches wins, and an unknown name gives nullopt.
  for (const auto& f : embeddedAssets())
    if (f.name == name) return f.data;
  return std::nullopt;
}

std::string_view contentTypeFor(std::string_view name) {
  auto ends = [&](std::string_view ext) { return name.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/vnd.microsoft.icon";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace app
