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

// Another project a version needs, may use, or cannot live with.
struct ModrinthDependency {
  std::string versionId;       // empty when any fitting version will do
  std::string projectId;       // empty for some old records that only name a version
  std::string dependencyType;  // "required", "optional", "incompatible" or "embedded"

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("version_id", s.versionId);
    v("project_id", s.projectId);
    v("dependency_type", s.dependencyType);
  }
};

struct ModrinthVersion {
  std::string id;
  std::string projectId;
  std::string name;
  std::string versionNumber;
  std::vector<ModrinthFile> files;
  std::vector<ModrinthDependency> dependencies;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("project_id", s.projectId);
    v("name", s.name);
    v("version_number", s.versionNumber);
    v("files", s.files);
    v("dependencies", s.dependencies);
  }
};

// The first primary file; without one, the first file with an address.
inline const ModrinthFile* primaryFile(const ModrinthVersion& version) {
  const ModrinthFile* chosen = nullptr;
  for (const auto& f : version.files) {
    if (f.primary || !chosen || chosen->url.empty()) chosen = &f;
    if (f.primary) break;
  }
  return chosen;
}

}  // namespace mods
