#pragma once
// One release of a Modrinth project as GET /v2/project/{id}/version lists it,
// reduced to what installs need.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace mods {

struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  base::json::Json hashes;  // algorithm -> hex digest
  std::int64_t size = 0;

  // The digest for `algorithm` ("sha1", "sha512"); empty when not given.
  std::string hash(std::string_view algorithm) const {
    if (!hashes.is_object()) return "";
    auto it = hashes.find(algorithm);
    return it != hashes.end() && it->is_string() ? it->get<std::string>() : "";
  }

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("url", s.url);
    v("filename", s.filename);
    v("primary", s.primary);
    v("hashes", s.hashes);
    v("size", s.size);
  }
};

struct ModrinthVersion {
  std::string versionNumber;
  std::vector<ModrinthFile> files;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("version_number", s.versionNumber);
    v("files", s.files);
  }
};

}  // namespace mods
