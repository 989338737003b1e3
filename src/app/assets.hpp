#pragma once
// The console files, compiled into the executable.
#include <optional>
#include <string_view>
#include <vector>

namespace app {

struct EmbeddedFile {
  std::string_view name;  // e.g. "app.js"
  std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedAssets();
std::optional<std::string_view> findAsset(std::string_view name);
// Content type from the file extension.
std::string_view contentTypeFor(std::string_view name);

}  // namespace app
